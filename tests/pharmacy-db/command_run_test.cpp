// What every command's run shares: its options' validators, and the
// warning of texts its rows replace.
#include "command_line_run.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using CommandRuns = CommandLineRun;

// Days are decimal whatever their leading zeros: "010" is ten days, not eight.
TEST_F(CommandRuns, DaysWithLeadingZerosAreDecimal) {
    // L2 expires on 2025/03/01, ten days after 2025/02/19.
    for (const std::string within : {"10", "010", "0010"}) {
        const Outcome result =
            run({"expiring", "--today", "2025/02/19", "--within", within, "--format", "csv"});
        EXPECT_EQ(result.status, 0) << within << result.err;
        EXPECT_EQ(result.out, "status,days_left,expiration,drug,lot,boxes,laboratory\r\n"
                              "expiring,10,2025/03/01,Aspirin,L2,-2,Lab A\r\n")
            << within;
    }
    for (const std::string within : {"9", "09", "008"}) {
        EXPECT_EQ(run({"expiring", "--today", "2025/02/19", "--within", within}).status, 1)
            << within;
    }
}

TEST_F(CommandRuns, WarnsOnceOfTextsThatAreNotUtf8InJsonLines) {
    layout::Catalogue catalogue = layout::twoDrugs();
    catalogue.drugs[0].lots[0].id = "L\xE9";
    catalogue.drugs[1].laboratory.name = "Lab \xFF";
    writeFile(database, layout::encode(catalogue));
    const Outcome result = run({"export", "drugs", "--format", "jsonl"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "pharmacy-db: 1 text not valid UTF-8: the invalid bytes are written as "
                          "U+FFFD\n");
    const Outcome lots = run({"lot", "L\xE9", "--format", "jsonl"});
    EXPECT_EQ(lots.out,
              "{\"drug\":\"Aspirin\",\"lot\":\"L\xEF\xBF\xBD\",\"manufacture\":"
              "\"2023/01/01\",\"expiration\":\"2026/06/01\",\"boxes\":10,\"sale_order\":1,"
              "\"laboratory\":\"Lab A\",\"authorisation\":1234}\n");
    EXPECT_EQ(lots.err, "pharmacy-db: 1 text not valid UTF-8: the invalid bytes are written as "
                        "U+FFFD\n");
    const Outcome csv = run({"lot", "L\xE9", "--format", "csv"});
    EXPECT_EQ(csv.err, "");
}

} // namespace
