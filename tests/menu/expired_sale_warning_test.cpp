// A sale that takes boxes from expired lots says so on standard error, after
// the sale's own output, which stays as it was.
#include "console_capture.h"
#include "expired_sale_warning.h"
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
    // Held as text, so that a case can give a date that cannot be read, such as "2025/02/30".
    std::string expiration;
    std::int32_t boxes;
};

// The cases are set around this day: a lot dated 2025/03/09 has expired, while one dated
// 2025/03/10 can still be sold without a warning.
constexpr year_month_day fixedToday = 2025y / March / 10;

// Sells through the menu's choice 8 on a catalogue of one drug, on the fixed day.
class ExpiredSale : public testing::Test {
protected:
    void SetUp() override {
        // The clock is shared by the whole program, so the previous one is kept for TearDown to
        // put back.
        previousClock = saleToday;
        saleToday = [] { return fixedToday; };
        savedErr = std::cerr.rdbuf(err.rdbuf());
    }
    void TearDown() override {
        // Must happen before err is destroyed, or std::cerr would go on writing to a buffer that
        // no longer exists.
        std::cerr.rdbuf(savedErr);
        saleToday = previousClock;
    }

    // What the sale printed on standard output, the catalogue's closing line apart.
    void sell(const std::vector<LotValues>& lots, const std::string& answers) {
        ConsoleCapture capture("Aspirin\n" + answers);
        {
            Drug_description description;
            description.setName();
            for (const LotValues& wanted : lots) {
                Drug lot;
                lot.setName("Aspirin");
                lot.setId(wanted.id);
                lot.setManufacture_date("2020/01/01");
                lot.setExpirationDate(wanted.expiration);
                lot.setLotSize(wanted.boxes);
                description.addDrugLot(lot);
            }
            Pharmacy pharmacy;
            pharmacy.catalogue().insertDescription(description);
            pharmacy.sellDrug();
        }
        out = capture.output();
        const std::string entry = "Enter drug name\n";
        const std::string closing = "Closing application\n";
        ASSERT_TRUE(out.starts_with(entry) && out.ends_with(closing)) << out;
        out = out.substr(entry.size(), out.size() - entry.size() - closing.size());
    }

    std::ostringstream err;
    std::string out;
    std::streambuf* savedErr = nullptr;
    DayClock previousClock = nullptr;
};

// Both questions come before any outcome, so they are expected even for an unknown drug or a sale
// of 0 boxes.
const std::string salePrompts =
    "Please enter a drug name\nHow many boxes do you want to sell, shoudl be an integer\n";

// In the shortfall case, 9 boxes are asked for and the lots give 2, 1 and 3, so 3 remain. A and C
// have expired and warn; B, good until the day after the fixed day, does not.
TEST_F(ExpiredSale, WarnsOfEachExpiredLotThatGaveBoxes) {
    const struct {
        const char* label;
        std::vector<LotValues> lots;
        std::string answers;
        std::string out;
        std::string err;
    } cases[] = {
        {"expired yesterday, one box",
         {{"L1", "2025/03/09", 1}},
         "Aspirin\n1\n",
         salePrompts,
         "Warning: 1 box sold from lot L1 of Aspirin, expired on 2025/03/09\n"},
        {"expired long ago, boxes",
         {{"L1", "1999/12/31", 10}},
         "Aspirin\n4\n",
         salePrompts,
         "Warning: 4 boxes sold from lot L1 of Aspirin, expired on 1999/12/31\n"},
        {"expiring today: no warning", {{"L1", "2025/03/10", 10}}, "Aspirin\n4\n", salePrompts, ""},
        {"one line a lot, only the expired ones, after the shortfall",
         {{"A", "2025/01/01", 2}, {"B", "2025/03/11", 1}, {"C", "2024/06/30", 3}},
         "Aspirin\n9\n",
         salePrompts + "Out of stock, remains : 3\n",
         "Warning: 2 boxes sold from lot A of Aspirin, expired on 2025/01/01\n"
         "Warning: 3 boxes sold from lot C of Aspirin, expired on 2024/06/30\n"},
        {"lots of 0 or fewer boxes never warn",
         {{"A", "2025/01/01", 0}, {"B", "2025/01/01", -5}, {"C", "2026/01/01", 10}},
         "Aspirin\n4\n",
         salePrompts,
         ""},
        {"unreadable dates never warn",
         {{"A", "2025/1/1", 1}, {"B", "", 1}, {"C", "2025/02/30", 1}},
         "Aspirin\n3\n",
         salePrompts,
         ""},
        {"an expired lot the sale does not reach",
         {{"A", "2026/01/01", 10}, {"B", "2020/01/01", 10}},
         "Aspirin\n10\n",
         salePrompts,
         ""},
        {"nothing sold", {{"A", "2020/01/01", 10}}, "Aspirin\n0\n", salePrompts, ""},
        {"unknown drug",
         {{"A", "2020/01/01", 10}},
         "Aspirine\n3\n",
         salePrompts + "This drug name has never been set up\n",
         ""},
        {"no lots", {}, "Aspirin\n3\n", salePrompts + "Out of stock\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The cases share one fixture, so warnings from the previous case must be cleared; out
        // needs no such step, as sell overwrites it.
        err.str("");
        sell(c.lots, c.answers);
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(err.str(), c.err);
    }
}

// A sale of many expired lots formats its lines in blocks of 8,192 lots, on
// several threads: each line comes once, whole and in its place, a line far
// longer than the room a block starts with too.
TEST_F(ExpiredSale, ManyLinesComeWholeAndInOrder) {
    std::vector<LotValues> lots;
    std::string warnings;
    for (int k = 0; k < 20000; ++k) {
        const bool expired = k % 3 != 1;
        const std::string id =
            k == 8192 || k == 1500 ? std::string(100000, 'X') : "LOT-" + std::to_string(k);
        const std::string expiration = expired ? "2024/12/31" : "2026/01/01";
        const std::int32_t boxes = k % 5 + 1;
        lots.push_back({id, expiration, boxes});
        if (expired) {
            warnings += "Warning: " + std::to_string(boxes) + (boxes == 1 ? " box" : " boxes") +
                        " sold from lot " + id + " of Aspirin, expired on " + expiration + "\n";
        }
    }
    sell(lots, "Aspirin\n100000\n");
    EXPECT_EQ(out, salePrompts + "Out of stock, remains : 40000\n");
    EXPECT_EQ(err.str(), warnings);
}

} // namespace
