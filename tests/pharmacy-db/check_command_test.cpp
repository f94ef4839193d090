// check through the command line: its status, the other way round from the
// listings'.
#include "command_line_run.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Check = CommandLineRun;

// check's status is the other way round: 1 for findings, 0 for a clean file.
TEST_F(Check, StatusIsOneForFindingsAndZeroForACleanFile) {
    const Outcome findings = run({"check", "--today", "2025/01/01"}); // a negative lot
    EXPECT_EQ(findings.status, 1);
    EXPECT_EQ(findings.err, "");
    writeFile(database, layout::encode(layout::Catalogue{}));
    const Outcome clean = run({"check", "--format", "csv"});
    EXPECT_EQ(clean.status, 0);
    EXPECT_EQ(clean.out, "code,drug,lot,detail\r\n");
}

} // namespace
