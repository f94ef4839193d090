#pragma once

// Tests whose bytes need the ledger's seam (the clock, the user and the
// process id that PHARMACY_LEDGER_CLOCK, _USER and _PID fix) run only in a
// build that has it, and say why elsewhere.

#include <gtest/gtest.h>

#ifdef PHARMACY_LEDGER_SEAM
#define SKIP_WITHOUT_LEDGER_SEAM() static_cast<void>(0)
#else
#define SKIP_WITHOUT_LEDGER_SEAM()                                                                 \
    GTEST_SKIP() << "needs a build with PHARMACY_LEDGER_SEAM (the presets turn it on), which "     \
                    "fixes the ledger's clock, user and process id"
#endif
