#include "store/ledger_file.h"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <pwd.h>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// The login name of `user`, or its number where the password database has none.
std::string userName(uid_t user) {
    const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 1024);
    for (;;) {
        passwd entry{};
        passwd* found = nullptr;
        const int error = ::getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found);
        if (error == ERANGE && buffer.size() < (std::size_t{1} << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (error == 0 && found != nullptr && found->pw_name != nullptr &&
            found->pw_name[0] != '\0') {
            return found->pw_name;
        }
        return std::to_string(user);
    }
}

#ifdef PHARMACY_LEDGER_SEAM
const char* seamValue(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0' ? value : nullptr;
}
#endif

} // namespace

std::string ledgerTime(std::time_t moment) {
    std::tm local{};
    localtime_r(&moment, &local);
    std::array<char, 40> text{};
    const std::size_t size = std::strftime(text.data(), text.size(), "%Y-%m-%dT%H:%M:%S%z", &local);
    std::string time(text.data(), size);
    // %z gives +hhmm; ISO 8601's extended form is +hh:mm.
    if (time.size() >= 5) {
        time.insert(time.size() - 2, 1, ':');
    }
    return time;
}

std::time_t ledgerNow() {
#ifdef PHARMACY_LEDGER_SEAM
    if (const char* clock = seamValue("PHARMACY_LEDGER_CLOCK")) {
        return static_cast<std::time_t>(std::strtoll(clock, nullptr, 10));
    }
#endif
    return std::time(nullptr);
}

LedgerStamp ledgerStamp(std::string_view program) {
    const std::time_t now = ledgerNow();
    std::string user;
    std::int64_t pid = ::getpid();
#ifdef PHARMACY_LEDGER_SEAM
    if (const char* name = seamValue("PHARMACY_LEDGER_USER")) {
        user = name;
    }
    if (const char* process = seamValue("PHARMACY_LEDGER_PID")) {
        pid = std::strtoll(process, nullptr, 10);
    }
#endif
    if (user.empty()) {
        user = userName(::getuid());
    }
    return {ledgerTime(now), std::move(user), std::string(program), pid};
}
