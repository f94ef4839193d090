#include "command_run.h"

#include "database_load.h"

#include <charconv>

CLI::Validator dateValidator() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            return readDate(text) ? "" : "not a date in the form yyyy/mm/dd: " + text;
        },
        "");
}

CLI::Validator daysValidator(std::int64_t fewest) {
    return CLI::Validator(
        [fewest](std::string& text) -> std::string {
            std::int64_t days = 0;
            const char* end = text.data() + text.size();
            const auto [stop, error] = std::from_chars(text.data(), end, days);
            const bool digitsOnly = !text.empty() && text[0] != '-' && text[0] != '+';
            if (!digitsOnly || error != std::errc() || stop != end || days < fewest) {
                return "not a number of days (" + std::to_string(fewest) + " or more): " + text;
            }
            text = std::to_string(days);
            return "";
        },
        "");
}

bool CommandRun::visit(CatalogueVisitor& visitor) const {
    return readDatabase(settings.file, loaded, err,
                        [&](const std::string& file) { return visitDatabase(visitor, file); });
}

bool CommandRun::visit(std::size_t passes,
                       const std::function<CatalogueVisitor&(std::size_t pass)>& visitorOf) const {
    return readDatabase(settings.file, loaded, err, [&](const std::string& file) {
        return visitDatabase(file, passes, visitorOf);
    });
}
