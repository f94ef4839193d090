// reorder run as a pharmacist runs it, in a fresh folder: drugs imported and
// a delivery received on 2026/03/01, sales at the counter on later days,
// each through the test builds' seam that fixes the ledger's clock, user
// and process id; then stdout, stderr and the status compared byte for byte.
#include "fixed_clocks.h"
#include "run_program.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

// 10:00 local on 2026/03/01, an hour east of UTC.
constexpr long march1 = 1772355600;
constexpr long aDay = 86400;

RunOptions seam(long clock, const std::string& today) {
    return fixedClocks(clock, today);
}

class ReorderRun : public testing::Test {
protected:
    // Four drugs from 2026/03/01 on: Aspirin's A1 12 boxes to 2026/04/10
    // and A2 20 to 2026/12/31; Ibuprofen's I1 8 to 2026/04/20; Paracetamol's
    // P1 4 to 2026/04/05; Zinc's Z1 2 to 2026/05/01. Then the counter sells
    // 6 Aspirin on 03/02, 3 Ibuprofen on 03/11, 3 Aspirin and 6 Paracetamol
    // (4 taken, 2 short) on 03/21.
    void SetUp() override {
        writeFile(folder / "drugs.csv",
                  "name,form,composition,indications,administration,contraindications,"
                  "laboratory,laboratory_address,authorisation,first_authorisation,renewal\n"
                  "Aspirin,tablet,,pain,oral,,Lab A,1 Main Street,1,2020/01/01,\n"
                  "Ibuprofen,capsule,,fever,oral,,Lab B,2 High Street,2,2020/01/01,\n"
                  "Paracetamol,tablet,,fever,oral,,Lab A,1 Main Street,3,2020/01/01,\n"
                  "Zinc,tablet,,cold,oral,,Lab C,3 Low Street,4,2020/01/01,\n");
        writeFile(folder / "delivery.csv", "drug,lot,manufacture,expiration,boxes\n"
                                           "Aspirin,A1,2025/01/01,2026/04/10,12\n"
                                           "Aspirin,A2,2025/01/01,2026/12/31,20\n"
                                           "Ibuprofen,I1,2025/01/01,2026/04/20,8\n"
                                           "Paracetamol,P1,2025/01/01,2026/04/05,4\n"
                                           "Zinc,Z1,2025/01/01,2026/05/01,2\n");
        ASSERT_EQ(tool({"import", "drugs", "drugs.csv"}, march1, "2026/03/01").exitStatus, 0);
        ASSERT_EQ(tool({"receive", "delivery.csv", "--today", "2026/03/01"}, march1, "2026/03/01")
                      .exitStatus,
                  0);
        sell("Aspirin", 6, march1 + aDay, "2026/03/02");
        sell("Ibuprofen", 3, march1 + 10 * aDay, "2026/03/11");
        sell("Aspirin", 3, march1 + 20 * aDay, "2026/03/21");
        sell("Paracetamol", 6, march1 + 20 * aDay, "2026/03/21");
    }
    ProgramRun tool(const std::vector<std::string>& arguments, long clock = march1,
                    const std::string& today = "2026/03/30") {
        return runCommand(PHARMACY_DB_TEST_CLOCKS_PROGRAM, arguments, folder.path(),
                          seam(clock, today));
    }
    void sell(const std::string& drug, int boxes, long clock, const std::string& today) {
        RunOptions options = seam(clock, today);
        options.program = PHARMACY_TEST_CLOCKS_PROGRAM;
        const ProgramRun sale = runProgram(
            folder.path(), "y\n8\n" + drug + "\n" + std::to_string(boxes) + "\n9\n11\n", options);
        ASSERT_EQ(sale.exitStatus, 0) << sale.err;
    }
    ProgramRun reorder(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), "reorder");
        return tool(arguments);
    }

    TemporaryDirectory folder;
};

const std::string hint = "Run 'pharmacy-db --help' for more information.\n";

// --today 2026/03/30: the ledger begins on 2026/03/01, so the window is
// 2026/03/01 to 2026/03/30, 30 days.
//   Paracetamol: 4 sold (the 2 short sell nothing), 4 / 30 = 0.133 a day,
//     shown 0.13; no lot left: 0 days; ceil(4 / 30 × 37) = ceil(4.93) = 5.
//   Ibuprofen: 3 sold, 0.10 a day; I1's 5 boxes expire 2026/04/20, 21 days
//     on, when floor(0.1 × 21) = 2 have sold: 3 expire; 2 / 0.1 = 20 days;
//     ceil(3.7 - 2) = 2.
//   Aspirin: 9 sold, 0.30 a day; A1's 3 sell by 2026/04/10 (floor(0.3 ×
//     11) = 3), A2's 20 later: 23 / 0.3 = 76.67 days; ceil(11.1 - 23) < 0:
//     nothing to order.
//   Zinc: nothing sold; its 2 boxes expire unsold.
TEST_F(ReorderRun, TheDrugsToOrderInEachFormat) {
    const struct {
        std::string format;
        std::string out;
    } formats[] = {
        {"table", "drug         sold  per_day  usable_boxes  will_expire  days_left  order\n"
                  "Paracetamol     4     0.13             0            0       0.00      5\n"
                  "Ibuprofen       3     0.10             5            3      20.00      2\n"},
        {"csv", "drug,sold,per_day,usable_boxes,will_expire,days_left,order\r\n"
                "Paracetamol,4,0.13,0,0,0.00,5\r\n"
                "Ibuprofen,3,0.10,5,3,20.00,2\r\n"},
        {"jsonl", "{\"drug\":\"Paracetamol\",\"sold\":4,\"per_day\":0.13,\"usable_boxes\":0,"
                  "\"will_expire\":0,\"days_left\":0.00,\"order\":5}\n"
                  "{\"drug\":\"Ibuprofen\",\"sold\":3,\"per_day\":0.10,\"usable_boxes\":5,"
                  "\"will_expire\":3,\"days_left\":20.00,\"order\":2}\n"},
    };
    for (const auto& format : formats) {
        const ProgramRun run = reorder({"--today", "2026/03/30", "--format", format.format});
        EXPECT_EQ(run.out, format.out) << format.format;
        EXPECT_EQ(run.err, "") << format.format;
        EXPECT_EQ(run.exitStatus, 0) << format.format;
    }
}

TEST_F(ReorderRun, AllListsEveryDescriptionThoseWithoutDaysLast) {
    const ProgramRun table = reorder({"--today", "2026/03/30", "--all"});
    EXPECT_EQ(table.out,
              "drug         sold  per_day  usable_boxes  will_expire  days_left  order\n"
              "Paracetamol     4     0.13             0            0       0.00      5\n"
              "Ibuprofen       3     0.10             5            3      20.00      2\n"
              "Aspirin         9     0.30            23            0      76.67      0\n"
              "Zinc            0     0.00             2            2                 0\n");
    EXPECT_EQ(table.err, "");
    EXPECT_EQ(table.exitStatus, 0);
    const ProgramRun jsonl = reorder({"--today", "2026/03/30", "--all", "--format", "jsonl"});
    const std::string zinc = "{\"drug\":\"Zinc\",\"sold\":0,\"per_day\":0.00,\"usable_boxes\":2,"
                             "\"will_expire\":2,\"days_left\":null,\"order\":0}\n";
    ASSERT_GE(jsonl.out.size(), zinc.size());
    EXPECT_EQ(jsonl.out.substr(jsonl.out.size() - zinc.size()), zinc);
}

TEST_F(ReorderRun, TheOptionsSetTheWindowAndTheDaysToCover) {
    // --history 10: 2026/03/21 to 2026/03/30. Ibuprofen's sale of 03/11 is
    // before it; those of 03/21, its first day, count: Paracetamol 4 / 10 =
    // 0.40, ceil(0.4 × 37) = ceil(14.8) = 15; Aspirin 3 / 10 = 0.30, 23 boxes
    // as above, nothing to order. With --lead 20 --cover 60, Aspirin needs
    // ceil(0.3 × 80 - 23) = 1 and Paracetamol ceil(0.4 × 80) = 32.
    const ProgramRun tenDays =
        reorder({"--today", "2026/03/30", "--history", "10", "--format", "csv"});
    EXPECT_EQ(tenDays.out, "drug,sold,per_day,usable_boxes,will_expire,days_left,order\r\n"
                           "Paracetamol,4,0.40,0,0,0.00,15\r\n");
    EXPECT_EQ(tenDays.exitStatus, 0);
    const ProgramRun longer = reorder({"--today", "2026/03/30", "--history", "10", "--lead", "20",
                                       "--cover", "60", "--format", "csv"});
    EXPECT_EQ(longer.out, "drug,sold,per_day,usable_boxes,will_expire,days_left,order\r\n"
                          "Paracetamol,4,0.40,0,0,0.00,32\r\n"
                          "Aspirin,3,0.30,23,0,76.67,1\r\n");
    EXPECT_EQ(longer.err, "");
    EXPECT_EQ(longer.exitStatus, 0);
}

TEST_F(ReorderRun, NothingToOrderIsStatus1) {
    // The first day alone sold nothing.
    const ProgramRun table = reorder({"--today", "2026/03/01"});
    EXPECT_EQ(table.out, "drug  sold  per_day  usable_boxes  will_expire  days_left  order\n");
    EXPECT_EQ(table.err, "");
    EXPECT_EQ(table.exitStatus, 1);
    const ProgramRun jsonl = reorder({"--today", "2026/03/01", "--format", "jsonl"});
    EXPECT_EQ(jsonl.out, "");
    EXPECT_EQ(jsonl.exitStatus, 1);
}

TEST_F(ReorderRun, UsageErrorsAreStatus2) {
    const struct {
        std::vector<std::string> arguments;
        std::string err;
    } cases[] = {
        {{"--history", "0"}, "pharmacy-db: --history: not a number of days (1 or more): 0\n"},
        {{"--lead", "-1"}, "pharmacy-db: --lead: not a number of days (0 or more): -1\n"},
        {{"--cover", "a"}, "pharmacy-db: --cover: not a number of days (0 or more): a\n"},
        {{"--today", "2026/02/30"},
         "pharmacy-db: --today: not a date in the form yyyy/mm/dd: 2026/02/30\n"},
        {{"--today", "2026/02/28"},
         "pharmacy-db: the window has no day: today (2026/02/28) is "
         "before the ledger's first entry (2026/03/01)\n"},
    };
    for (const auto& usage : cases) {
        const ProgramRun run = reorder(usage.arguments);
        EXPECT_EQ(run.out, "") << usage.arguments[0];
        EXPECT_EQ(run.err, usage.err + hint);
        EXPECT_EQ(run.exitStatus, 2);
    }
}

TEST_F(ReorderRun, ABrokenLedgerIsReadUpToTheBreak) {
    // Line 15 (after the import's 6 lines and the delivery's 6, Aspirin's
    // sale and its save), Ibuprofen's sale, edited: the chain breaks at line
    // 16, and what comes after it (the sales of 03/21) is not read.
    // Ibuprofen sold 30 as line 15 now says: 1.00 a day, its 5 boxes all
    // sell by 2026/04/20, 21 days on; 5 days; ceil(37 - 5) = 32. Aspirin's
    // 6 are 0.20 a day: of A1's 3, floor(0.2 × 11) = 2 sell, 1 expires; 22
    // last 110 days: nothing to order.
    std::string ledger = readFile(folder / "pharmacy.ledger");
    const std::string sale = R"("operation":"sell","drug":"Ibuprofen","lot":"I1","boxes":-3)";
    ASSERT_NE(ledger.find(sale), std::string::npos);
    ledger.replace(ledger.find(sale), sale.size(),
                   R"("operation":"sell","drug":"Ibuprofen","lot":"I1","boxes":-30)");
    writeFile(folder / "pharmacy.ledger", ledger);
    const ProgramRun run = reorder({"--today", "2026/03/30", "--format", "csv"});
    EXPECT_EQ(run.out, "drug,sold,per_day,usable_boxes,will_expire,days_left,order\r\n"
                       "Ibuprofen,30,1.00,5,0,5.00,32\r\n");
    EXPECT_EQ(run.err, "pharmacy-db: pharmacy.ledger: line 16, after line 15: its prev is not "
                       "the SHA-256 of the line before it\n");
    EXPECT_EQ(run.exitStatus, 0);
}

TEST_F(ReorderRun, NoLedgerOrNoFileIsStatus2) {
    std::filesystem::rename(folder / "pharmacy.ledger", folder / "kept.ledger");
    const ProgramRun noLedger = reorder({"--today", "2026/03/30"});
    EXPECT_EQ(noLedger.out, "");
    EXPECT_EQ(noLedger.err, "pharmacy-db: pharmacy.ledger: no ledger\n");
    EXPECT_EQ(noLedger.exitStatus, 2);
    std::filesystem::rename(folder / "kept.ledger", folder / "pharmacy.ledger");
    std::filesystem::remove(folder / "pharmacy.cereal");
    const ProgramRun noFile = reorder({"--today", "2026/03/30"});
    EXPECT_EQ(noFile.out, "");
    EXPECT_EQ(noFile.err, "pharmacy-db: pharmacy.cereal: no such database file\n");
    EXPECT_EQ(noFile.exitStatus, 2);
}

} // namespace
