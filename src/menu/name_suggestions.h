#pragma once

// After the menu tells a drug name it does not know: the names that
// pharmacy-db find would list for its words, on standard error, for a person
// at a terminal only. Piped runs read exactly what they always did.

#include "store/catalogue.h"

#include <ostream>
#include <string_view>

// `did you mean "A", "B"?` and a line break on `err` when `atTerminal` and
// some name of `held` matches the words of `name`.
void tellSuggestions(std::string_view name, const Catalogue& held, std::ostream& err,
                     bool atTerminal);
// The same on standard error, when standard input and standard error are
// both terminals: someone typed the name and reads the answer.
void tellSuggestionsAtTerminal(std::string_view name, const Catalogue& held);
