#pragma once

// What the test builds' seam takes to make a run's ledger entries known in
// advance: the ledger's clock (seconds since the epoch), its user "ana" and
// process id 4242, an hour east of UTC, and the menu's today (yyyy/mm/dd).

#include "run_program.h"

#include <string>

inline RunOptions fixedClocks(long clock, const std::string& today) {
    RunOptions options;
    options.environment = {{"TZ", "ABC-1"},
                           {"PHARMACY_LEDGER_CLOCK", std::to_string(clock)},
                           {"PHARMACY_LEDGER_USER", "ana"},
                           {"PHARMACY_LEDGER_PID", "4242"},
                           {"PHARMACY_TEST_TODAY", today}};
    return options;
}
