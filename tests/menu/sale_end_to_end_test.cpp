// Choice 8 run as a user runs it, in the test build whose today the
// environment sets: over lots expired, expiring that day, later, of dates
// that cannot be read, of 0 and fewer boxes, both output streams, the file
// and the ledger after the save, byte for byte.
#include "expected_output.h"
#include "file_layout.h"
#include "ledger_summary.h"
#include "run_program.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace {

struct Lot {
    std::string id;
    std::string expires;
    std::int32_t boxes;
};

layout::Description drugWith(const std::string& name, const std::vector<Lot>& lots) {
    layout::Description drug;
    drug.name = name;
    drug.laboratory = {"Lab", "1 Street"};
    for (const Lot& lot : lots) {
        drug.lots.push_back(layout::lotOf(drug, lot.id, "2020/01/01", lot.expires, lot.boxes));
    }
    return drug;
}

// Choice 3's listing of these lots.
std::string listing(const std::vector<Lot>& lots) {
    std::string text = "Id -- expiration date -- manufacture date -- lot size\n";
    for (const Lot& lot : lots) {
        text +=
            lot.id + " -- " + lot.expires + " -- 2020/01/01 -- " + std::to_string(lot.boxes) + "\n";
    }
    return text;
}

std::int64_t boxesOf(const std::vector<Lot>& lots) {
    std::int64_t boxes = 0;
    for (const Lot& lot : lots) {
        boxes += lot.boxes;
    }
    return boxes;
}

// "descriptions lots boxes", as the ledger's summary counts them.
std::string counts(const std::vector<Lot>& lots) {
    return "1 " + std::to_string(lots.size()) + " " + std::to_string(boxesOf(lots));
}

struct SaleCase {
    const char* name;
    std::string drug;
    std::vector<Lot> lots;
    std::string asked;
    std::string out; // after the sale's prompts
    std::string err;
    std::vector<Lot> lotsAfter;
    std::string entries; // the sale's, in the ledger's summary
};

const std::string today = "2025/03/10";

const SaleCase saleCases[] = {
    {"ExpiredLotsArePassedOverAndTheSaleGoesOn",
     "Codeine",
     {{"X1", "2025/03/09", 4},
      {"E1", "2024/01/01", 0},
      {"U1", "2025/02/30", 2},
      {"N1", "2020/01/01", -3},
      {"T1", "2025/03/10", 5},
      {"X2", "2025/01/31", 1},
      {"F1", "2026/01/01", 7},
      {"X3", "2020/01/01", 9}},
     "10",
     "",
     "Not sold: lot X1 of Codeine expired on 2025/03/09 (4 boxes); remove it with pharmacy-db "
     "remove --reason expired --drug Codeine X1\n"
     "Not sold: lot X2 of Codeine expired on 2025/01/31 (1 box); remove it with pharmacy-db "
     "remove --reason expired --drug Codeine X2\n",
     {{"X1", "2025/03/09", 4},
      {"X2", "2025/01/31", 1},
      {"F1", "2026/01/01", 4},
      {"X3", "2020/01/01", 9}},
     "pharmacy remove-lot Codeine E1 0 0 -\n"
     "pharmacy sell Codeine U1 -2 0 emptied\n"
     "pharmacy remove-lot Codeine N1 3 0 -\n"
     "pharmacy sell Codeine T1 -5 0 emptied\n"
     "pharmacy sell Codeine F1 -3 4 -\n"},
    {"EveryLotExpiredFallsShortOfAll",
     "Codeine",
     {{"X1", "2025/03/09", 2}, {"X2", "2024/12/31", 1}},
     "5",
     "Out of stock, remains : 5\n",
     "Not sold: lot X1 of Codeine expired on 2025/03/09 (2 boxes); remove it with pharmacy-db "
     "remove --reason expired --drug Codeine X1\n"
     "Not sold: lot X2 of Codeine expired on 2024/12/31 (1 box); remove it with pharmacy-db "
     "remove --reason expired --drug Codeine X2\n",
     {{"X1", "2025/03/09", 2}, {"X2", "2024/12/31", 1}},
     "pharmacy sell Codeine - 0 - short 5\n"},
    {"AShortfallCountsOnlyTheBoxesTaken",
     "Codeine",
     {{"F1", "2026/01/01", 3}, {"X1", "2025/01/01", 2}, {"F2", "", 1}},
     "6",
     "Out of stock, remains : 2\n",
     "Not sold: lot X1 of Codeine expired on 2025/01/01 (2 boxes); remove it with pharmacy-db "
     "remove --reason expired --drug Codeine X1\n",
     {{"X1", "2025/01/01", 2}},
     "pharmacy sell Codeine F1 -3 0 emptied\n"
     "pharmacy sell Codeine F2 -1 0 emptied\n"
     "pharmacy sell Codeine - 0 - short 2\n"},
    {"AnExpiredLotPastTheSaleIsNotReached",
     "Codeine",
     {{"F1", "2026/01/01", 3}, {"X1", "2025/01/01", 2}},
     "3",
     "",
     "",
     {{"X1", "2025/01/01", 2}},
     "pharmacy sell Codeine F1 -3 0 emptied\n"},
    {"NamesAndIdsAsTheShellNeedsThem",
     "Vitamin C's",
     {{"lot 1", "2025/03/09", 1}, {"it's", "2025/02/01", 2}, {"F1", "2025/03/11", 3}},
     "1",
     "",
     "Not sold: lot 'lot 1' of 'Vitamin C'\\''s' expired on 2025/03/09 (1 box); remove it with "
     "pharmacy-db remove --reason expired --drug 'Vitamin C'\\''s' 'lot 1'\n"
     "Not sold: lot 'it'\\''s' of 'Vitamin C'\\''s' expired on 2025/02/01 (2 boxes); remove it "
     "with pharmacy-db remove --reason expired --drug 'Vitamin C'\\''s' 'it'\\''s'\n",
     {{"lot 1", "2025/03/09", 1}, {"it's", "2025/02/01", 2}, {"F1", "2025/03/11", 2}},
     "pharmacy sell Vitamin C's F1 -1 2 -\n"},
};

// Failure messages name the case instead of dumping its bytes.
void PrintTo(const SaleCase& c, std::ostream* out) {
    *out << c.name;
}

class Sale : public testing::TestWithParam<SaleCase> {};

TEST_P(Sale, PassesOverTheExpiredLots) {
    const SaleCase& c = GetParam();
    TemporaryDirectory work;
    writeFile(work / "pharmacy.cereal",
              layout::encode(layout::Catalogue{"", {drugWith(c.drug, c.lots)}}));
    RunOptions options;
    options.program = PHARMACY_TEST_CLOCKS_PROGRAM;
    options.environment = {{"TZ", "UTC0"}, {"PHARMACY_TEST_TODAY", today}};
    const ProgramRun run = runProgram(
        work.path(), "y\n8\n" + c.drug + "\n" + c.asked + "\n3\n" + c.drug + "\n9\n11\n", options);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.out, startQuestion + menu + "Please enter a drug name\n" +
                           "How many boxes do you want to sell, shoudl be an integer\n" + c.out +
                           menu + "Please enter the drug name\n" + listing(c.lotsAfter) + menu +
                           menu + closing);
    EXPECT_EQ(run.err, c.err);
    const std::string saved =
        layout::encode(layout::Catalogue{"", {drugWith(c.drug, c.lotsAfter)}});
    EXPECT_EQ(readFile(work / "pharmacy.cereal"), saved);
    EXPECT_EQ(ledgerSummary(readFile(work / "pharmacy.ledger"), saved),
              "pharmacy opened - - " + std::to_string(boxesOf(c.lots)) + " - - " + counts(c.lots) +
                  "\n" + c.entries + "pharmacy save - - - - - " + counts(c.lotsAfter) + "\n");
}

INSTANTIATE_TEST_SUITE_P(Menu, Sale, testing::ValuesIn(saleCases),
                         [](const testing::TestParamInfo<SaleCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
