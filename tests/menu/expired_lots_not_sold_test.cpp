// A sale passes over the expired lots it reaches that hold boxes, and says so
// on standard error after its own output, one line a lot with the command
// that removes it.
#include "console_capture.h"
#include "expired_lots_not_sold.h"
#include "pharmacy.h"
#include "store/drug_description.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

using namespace std::chrono;

namespace {

struct LotValues {
    std::string id;
    std::string expiration;
    std::int32_t boxes;
};

constexpr year_month_day fixedToday = 2025y / March / 10;

// Sells through the menu's choice 8 on a catalogue of one drug, on the fixed day.
class ExpiredLotsNotSold : public testing::Test {
protected:
    void SetUp() override {
        previousClock = saleToday;
        saleToday = [] { return fixedToday; };
        savedErr = std::cerr.rdbuf(err.rdbuf());
    }
    void TearDown() override {
        std::cerr.rdbuf(savedErr);
        saleToday = previousClock;
    }

    // What the sale printed on standard output, the catalogue's closing line
    // apart, and the lots it left.
    void sell(const std::string& drug, const std::vector<LotValues>& lots,
              const std::string& answers) {
        ConsoleCapture capture(drug + "\n" + answers);
        {
            Drug_description description;
            description.setName();
            for (const LotValues& wanted : lots) {
                Drug lot;
                lot.setName(drug);
                lot.setId(wanted.id);
                lot.setManufacture_date("2020/01/01");
                lot.setExpirationDate(wanted.expiration);
                lot.setLotSize(wanted.boxes);
                description.addDrugLot(lot);
            }
            Pharmacy pharmacy;
            pharmacy.catalogue().insertDescription(description);
            pharmacy.sellDrug();
            left.clear();
            for (const Drug& lot : pharmacy.catalogue().getCatalogue().front().getLots()) {
                left += lot.getId() + ":" + std::to_string(lot.getLotSize()) + " ";
            }
        }
        out = capture.output();
        const std::string entry = "Enter drug name\n";
        const std::string closing = "Closing application\n";
        ASSERT_TRUE(out.starts_with(entry) && out.ends_with(closing)) << out;
        out = out.substr(entry.size(), out.size() - entry.size() - closing.size());
    }

    std::ostringstream err;
    std::string out;
    std::string left;
    std::streambuf* savedErr = nullptr;
    DayClock previousClock = nullptr;
};

const std::string salePrompts =
    "Please enter a drug name\nHow many boxes do you want to sell, shoudl be an integer\n";

// The line for lot `id` (as the shell needs it) of Aspirin.
std::string notSold(const std::string& id, const std::string& date, const std::string& boxes) {
    return "Not sold: lot " + id + " of Aspirin expired on " + date + " (" + boxes +
           "); remove it with pharmacy-db remove --reason expired --drug Aspirin " + id + "\n";
}

TEST_F(ExpiredLotsNotSold, EachExpiredLotReachedIsPassedOverAndTold) {
    const struct {
        const char* label;
        std::string drug;
        std::vector<LotValues> lots;
        std::string answers;
        std::string out;
        std::string err;
        std::string left;
    } cases[] = {
        {"expired yesterday, one box: nothing sold",
         "Aspirin",
         {{"L1", "2025/03/09", 1}},
         "Aspirin\n1\n",
         salePrompts + "Out of stock, remains : 1\n",
         notSold("L1", "2025/03/09", "1 box"),
         "L1:1 "},
        {"expired long ago, the next lot sells",
         "Aspirin",
         {{"L1", "1999/12/31", 10}, {"L2", "2026/01/01", 10}},
         "Aspirin\n4\n",
         salePrompts,
         notSold("L1", "1999/12/31", "10 boxes"),
         "L1:10 L2:6 "},
        {"expiring today: sold",
         "Aspirin",
         {{"L1", "2025/03/10", 10}},
         "Aspirin\n4\n",
         salePrompts,
         "",
         "L1:6 "},
        {"one line a lot passed over, the shortfall only of what could be taken",
         "Aspirin",
         {{"A", "2025/01/01", 2}, {"B", "2025/03/11", 1}, {"C", "2024/06/30", 3}},
         "Aspirin\n9\n",
         salePrompts + "Out of stock, remains : 8\n",
         notSold("A", "2025/01/01", "2 boxes") + notSold("C", "2024/06/30", "3 boxes"),
         "A:2 C:3 "},
        {"every lot expired: the whole sale short",
         "Aspirin",
         {{"A", "2025/01/01", 2}, {"B", "2020/02/02", 5}},
         "Aspirin\n3\n",
         salePrompts + "Out of stock, remains : 3\n",
         notSold("A", "2025/01/01", "2 boxes") + notSold("B", "2020/02/02", "5 boxes"),
         "A:2 B:5 "},
        {"expired lots of 0 or fewer boxes are removed, untold",
         "Aspirin",
         {{"A", "2025/01/01", 0}, {"B", "2025/01/01", -5}, {"C", "2026/01/01", 10}},
         "Aspirin\n4\n",
         salePrompts,
         "",
         "C:6 "},
        {"unreadable dates are sold",
         "Aspirin",
         {{"A", "2025/1/1", 1}, {"B", "", 1}, {"C", "2025/02/30", 1}},
         "Aspirin\n3\n",
         salePrompts,
         "",
         ""},
        {"an expired lot the sale does not reach",
         "Aspirin",
         {{"A", "2026/01/01", 10}, {"B", "2020/01/01", 10}},
         "Aspirin\n10\n",
         salePrompts,
         "",
         "B:10 "},
        {"nothing sold",
         "Aspirin",
         {{"A", "2020/01/01", 10}},
         "Aspirin\n0\n",
         salePrompts,
         "",
         "A:10 "},
        {"unknown drug",
         "Aspirin",
         {{"A", "2020/01/01", 10}},
         "Aspirine\n3\n",
         salePrompts + "This drug name has never been set up\n",
         "",
         "A:10 "},
        {"no lots", "Aspirin", {}, "Aspirin\n3\n", salePrompts + "Out of stock\n", "", ""},
        {"a name and an id that the shell must have quoted",
         "Vitamin C's",
         {{"lot 1", "2025/03/09", 2}, {"L-2.b", "2025/03/09", 1}, {"L3", "2026/01/01", 5}},
         "Vitamin C's\n1\n",
         salePrompts,
         "Not sold: lot 'lot 1' of 'Vitamin C'\\''s' expired on 2025/03/09 (2 boxes); remove it "
         "with pharmacy-db remove --reason expired --drug 'Vitamin C'\\''s' 'lot 1'\n"
         "Not sold: lot L-2.b of 'Vitamin C'\\''s' expired on 2025/03/09 (1 box); remove it with "
         "pharmacy-db remove --reason expired --drug 'Vitamin C'\\''s' L-2.b\n",
         "lot 1:2 L-2.b:1 L3:4 "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        err.str("");
        sell(c.drug, c.lots, c.answers);
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(err.str(), c.err);
        EXPECT_EQ(left, c.left);
    }
}

// A sale past a great many expired lots formats its lines in blocks of 8,192
// lots, on several threads: each line comes once, whole and in its place, a
// line far longer than the room a block starts with too, and a quoted id.
TEST_F(ExpiredLotsNotSold, ManyLinesComeWholeAndInOrder) {
    std::vector<LotValues> lots;
    std::string lines;
    std::int64_t sellable = 0;
    for (int k = 0; k < 20000; ++k) {
        const bool expired = k % 3 != 1;
        const std::string id = k == 8192 || k == 1500 ? std::string(100000, 'X')
                               : k == 8193            ? "it's " + std::to_string(k)
                                                      : "LOT-" + std::to_string(k);
        const std::string expiration = expired ? "2024/12/31" : "2026/01/01";
        const std::int32_t boxes = k % 5 + 1;
        lots.push_back({id, expiration, boxes});
        if (expired) {
            const std::string written = k == 8193 ? "'it'\\''s 8193'" : id;
            lines += notSold(written, expiration,
                             std::to_string(boxes) + (boxes == 1 ? " box" : " boxes"));
        } else {
            sellable += boxes;
        }
    }
    sell("Aspirin", lots, "Aspirin\n100000\n");
    EXPECT_EQ(out,
              salePrompts + "Out of stock, remains : " + std::to_string(100000 - sellable) + "\n");
    EXPECT_EQ(err.str(), lines);
}

} // namespace
