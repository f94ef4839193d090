#pragma once

// The line that follows a refused drug name: the names that find would list
// for its words. One call where a command refuses a name.

#include "store/catalogue.h"
#include "store/description_search.h"

#include <ostream>
#include <span>
#include <string>
#include <string_view>

// `pharmacy-db: did you mean "A", "B"?` and a line break; nothing when
// there is no name.
void tellSuggestions(std::span<const std::string> names, std::ostream& err);
// `reason; did you mean "A", "B"?`, or the reason alone: for a bad row's line.
std::string withSuggestions(std::string reason, std::span<const std::string> names);
// The same for the names of `pharmacy` that match the words of `name`.
inline void tellSuggestions(std::string_view name, const Catalogue& pharmacy, std::ostream& err) {
    tellSuggestions(suggestionsFor(name, pharmacy), err);
}
