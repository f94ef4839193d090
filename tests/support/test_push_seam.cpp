// Linked into pharmacy-db's test build only: with PHARMACY_PUSH_STOP_AFTER=N,
// push stops itself (SIGSTOP) once it has handed N ledger lines or more to
// the server, mid-COPY, so that a test can kill it there.
#include "push.h"

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

std::uint64_t stopAfter = 0;

const bool installed = [] {
    const char* setting = std::getenv("PHARMACY_PUSH_STOP_AFTER");
    if (setting != nullptr && setting[0] != '\0') {
        stopAfter = std::stoull(setting);
        pushBlockSent = [](std::uint64_t linesSent) {
            if (stopAfter != 0 && linesSent >= stopAfter) {
                stopAfter = 0;
                std::raise(SIGSTOP);
            }
        };
    }
    return true;
}();

} // namespace
