#include "suggestions.h"

#include "program_name.h"

void tellSuggestions(std::span<const std::string> names, std::ostream& err) {
    if (!names.empty()) {
        err << programName << ": " << didYouMean(names) << '\n';
    }
}

std::string withSuggestions(std::string reason, std::span<const std::string> names) {
    if (!names.empty()) {
        reason += "; " + didYouMean(names);
    }
    return reason;
}
