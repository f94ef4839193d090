#include "store/ledger_file.h"

#include <array>
#include <cerrno>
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

LedgerActor processActor() {
    return {userName(::getuid()), ::getpid()};
}

std::time_t (*ledgerClock)() = [] { return std::time(nullptr); };
LedgerActor (*ledgerActor)() = &processActor;

std::time_t ledgerNow() {
    return ledgerClock();
}

LedgerStamp ledgerStamp(std::string_view program) {
    const std::time_t now = ledgerNow();
    LedgerActor actor = ledgerActor();
    return {ledgerTime(now), std::move(actor.user), std::string(program), actor.pid};
}
