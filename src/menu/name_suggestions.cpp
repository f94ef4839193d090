#include "name_suggestions.h"

#include "store/description_search.h"

#include <iostream>
#include <string>
#include <vector>

#include <unistd.h>

void tellSuggestions(std::string_view name, const Catalogue& held, std::ostream& err,
                     bool atTerminal) {
    if (!atTerminal) {
        return;
    }
    const std::vector<std::string> names = suggestionsFor(name, held);
    if (!names.empty()) {
        err << didYouMean(names) << '\n';
    }
}

void tellSuggestionsAtTerminal(std::string_view name, const Catalogue& held) {
    // std::cerr is tied to std::cout: the menu's own line comes out first.
    tellSuggestions(name, held, std::cerr,
                    ::isatty(STDIN_FILENO) == 1 && ::isatty(STDERR_FILENO) == 1);
}
