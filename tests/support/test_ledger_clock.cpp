// Linked into the test builds of both programs only: the ledger's clock and
// actor read from the environment, so that a test fixes the bytes of every
// entry. PHARMACY_LEDGER_CLOCK is seconds since the epoch, PHARMACY_LEDGER_USER
// a user name, PHARMACY_LEDGER_PID a process id; each unset or empty one
// leaves the real value.
#include "store/ledger_file.h"

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace {

std::optional<std::string> setting(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0' ? std::optional<std::string>(value) : std::nullopt;
}

const std::optional<std::string> clock = setting("PHARMACY_LEDGER_CLOCK");
const std::optional<std::string> user = setting("PHARMACY_LEDGER_USER");
const std::optional<std::string> pid = setting("PHARMACY_LEDGER_PID");

const bool installed = [] {
    if (clock) {
        ledgerClock = [] { return static_cast<std::time_t>(std::stoll(*clock)); };
    }
    if (user || pid) {
        ledgerActor = [] {
            LedgerActor actor = processActor();
            if (user) {
                actor.user = *user;
            }
            if (pid) {
                actor.pid = std::stoll(*pid);
            }
            return actor;
        };
    }
    return true;
}();

} // namespace
