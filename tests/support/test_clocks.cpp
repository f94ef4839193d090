// Linked into a test build of the menu program only: its clocks read from the
// environment, so that a test fixes today's date and the time between two
// Ctrl-C. PHARMACY_TEST_TODAY is a date, yyyy/mm/dd; PHARMACY_TEST_CLOCK_FILE
// names a file whose content is the interrupt clock's milliseconds.
#include "expired_lots_not_sold.h"
#include "line_editor.h"
#include "store/dates.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

std::array<char, 4096> clockPath{};
std::chrono::year_month_day fixedToday{};

// Read in a signal handler: open, read and close only.
std::int64_t millisecondsFromFile() {
    const int descriptor = ::open(clockPath.data(), O_RDONLY | O_CLOEXEC);
    std::array<char, 32> text{};
    const ssize_t count = descriptor < 0 ? 0 : ::read(descriptor, text.data(), text.size() - 1);
    if (descriptor >= 0) {
        ::close(descriptor);
    }
    std::int64_t value = 0;
    for (ssize_t i = 0; i < count && text[static_cast<std::size_t>(i)] >= '0' &&
                        text[static_cast<std::size_t>(i)] <= '9';
         ++i) {
        value = value * 10 + (text[static_cast<std::size_t>(i)] - '0');
    }
    return value;
}

const bool installed = [] {
    if (const char* path = std::getenv("PHARMACY_TEST_CLOCK_FILE");
        path != nullptr && std::strlen(path) < clockPath.size()) {
        std::strcpy(clockPath.data(), path);
        interruptClock = &millisecondsFromFile;
    }
    if (const char* today = std::getenv("PHARMACY_TEST_TODAY")) {
        if (const auto date = readDate(today)) {
            fixedToday = *date;
            saleToday = [] { return fixedToday; };
        }
    }
    return true;
}();

} // namespace
