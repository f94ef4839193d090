// count's plan over a loaded catalogue, a ledger of sales, receipts and
// counts, and sheets filled in: the boxes each counted lot takes, or why a
// row is refused.
#include "count.h"

#include "file_layout.h"
#include "store/codec.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr std::chrono::year_month_day countDay{std::chrono::year{2026}, std::chrono::March,
                                               std::chrono::day{1}};

// Aspirin: A1 sold from after the sheet, A2 removed and received again,
// and two lots of one id; Codeine, counted once after the first sheet.
layout::Catalogue catalogue() {
    layout::Description aspirin;
    aspirin.name = "Aspirin";
    aspirin.lots = {layout::lotOf(aspirin, "A1", "2025/01/01", "2030/01/01", 5),
                    layout::lotOf(aspirin, "A2", "2025/01/01", "2030/01/01", 7),
                    layout::lotOf(aspirin, "D", "2025/01/01", "2030/01/01", 1),
                    layout::lotOf(aspirin, "D", "2025/01/01", "2030/01/01", 2)};
    layout::Description codeine;
    codeine.name = "Codeine";
    codeine.lots = {layout::lotOf(codeine, "C1", "2025/01/01", "2030/01/01", 3)};
    return {"shop", {aspirin, codeine}};
}

LedgerEntry entry(std::string operation, std::string drug, std::string lot, std::int64_t boxes,
                  std::int64_t left) {
    return {.operation = std::move(operation),
            .drug = std::move(drug),
            .lot = std::move(lot),
            .boxes = boxes,
            .left = left};
}

// The ledger, one entry a line at its UTC time of 2026-03-01, and the
// SHA-256 of each line (element k: line k + 1).
struct Ledger {
    std::string bytes;
    std::vector<std::string> sha256;
};
Ledger ledger() {
    const std::vector<std::pair<std::string, LedgerEntry>> lines{
        {"10:00:00", entry("add-lot", "Aspirin", "A1", 10, 10)},
        {"10:00:00", saveEntry(std::string(64, '0'), {2, 2, 10}, "")}, // line 2: the first sheet
        {"10:20:00", entry("sell", "Aspirin", "A1", -2, 8)},           // line 3
        {"10:40:00", entry("sell", "Aspirin", "A1", -3, 5)},           // line 4
        {"10:42:00", entry("remove-lot", "Aspirin", "A2", -5, 0)},     // line 5
        {"10:44:00", entry("add-lot", "Aspirin", "A2", 7, 7)},         // line 6
        {"10:46:00", entry("count", "Codeine", "C1", -1, 3)},          // line 7: the second sheet
        {"10:48:00", entry("arrange", "Codeine", "C1", 0, 3)},         // line 8
    };
    Ledger made;
    std::string prev(emptySha256);
    for (const auto& [time, line] : lines) {
        const std::string text =
            ledgerLine(prev, {"2026-03-01T" + time + "+00:00", "ana", "pharmacy", 1}, line);
        made.bytes += text;
        prev = sha256Hex(text);
        made.sha256.push_back(prev);
    }
    return made;
}

class Count : public testing::Test {
protected:
    void SetUp() override {
        const char* zone = std::getenv("TZ");
        savedZone = zone ? std::optional<std::string>(zone) : std::nullopt;
        setenv("TZ", "UTC", 1);
        tzset();
        const std::string bytes = layout::encode(catalogue());
        ASSERT_EQ(readCatalogue(pharmacy, bytes), bytes.size());
    }
    void TearDown() override {
        if (savedZone) {
            setenv("TZ", savedZone->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

    // The plan of a sheet of these rows (after the header), against the ledger.
    CountPlan plan(const std::string& rows) const {
        CountSheet sheet = readCountSheet(
            readCsv("drug,lot,expiration,expected,counted,counted_at,as_of\n" + rows));
        std::set<std::string> asOfs;
        std::set<std::pair<std::string, std::string>> lots;
        for (const CountedRow& row : sheet.rows) {
            asOfs.insert(row.asOf);
            lots.emplace(row.drug, row.lot);
        }
        CountLedger walk(asOfs, lots);
        const Ledger made = ledger();
        const LedgerReading reading =
            readLedger(made.bytes, [&walk](LedgerRecord&& record) { walk.take(record); });
        EXPECT_EQ(reading.brokenLine, 0u);
        walk.finish(reading.head);
        return planCount(pharmacy, std::move(sheet), walk, countDay, 1772380800);
    }

    Catalogue pharmacy;
    std::optional<std::string> savedZone;
};

// A row of the sheet: drug, lot, counted, counted_at, as_of.
std::string row(const std::string& drug, const std::string& lot, const std::string& counted,
                const std::string& at, const std::string& asOf) {
    return drug + "," + lot + ",2030/01/01,0," + counted + "," + at + "," + asOf + "\n";
}

TEST_F(Count, EachCountedLotTakesTheCountLessWhatWentSinceAndPlusWhatCame) {
    const Ledger made = ledger();
    const std::string first = made.sha256[1];
    const std::string second = made.sha256[6];
    const std::string head = made.sha256[7];
    struct Lot {
        std::string lot;
        std::int64_t expected, counted, taken, brought, boxes;
        std::string time;
        bool operator==(const Lot&) const = default;
    };
    const struct {
        const char* what;
        std::string rows;
        std::vector<Lot> lots;
    } cases[] = {
        {"as the file holds, counted after every sale",
         row("Aspirin", "A1", "5", "10:50", first),
         {{"A1", 5, 5, 0, 0, 5, "2026-03-01T10:50:00+00:00"}}},
        {"more",
         row("Aspirin", "A1", "7", "10:50", first),
         {{"A1", 5, 7, 0, 0, 7, "2026-03-01T10:50:00+00:00"}}},
        {"fewer, down to none",
         row("Aspirin", "A1", "0", "2026/03/01 10:50", first),
         {{"A1", 5, 0, 0, 0, 0, "2026-03-01T10:50:00+00:00"}}},
        {"a sale before the count is on the shelf, one after is not",
         row("Aspirin", "A1", "9", "2026/03/01 10:30", first),
         {{"A1", 5, 9, 3, 0, 6, "2026-03-01T10:30:00+00:00"}}},
        {"a sale in the minute counted is after it",
         row("Aspirin", "A1", "8", "10:40", first),
         {{"A1", 5, 8, 3, 0, 5, "2026-03-01T10:40:00+00:00"}}},
        {"counted before every sale",
         row("Aspirin", "A1", "10", "10:10", first),
         {{"A1", 5, 10, 5, 0, 5, "2026-03-01T10:10:00+00:00"}}},
        {"no counted_at: counted when the sheet was made",
         row("Aspirin", "A1", "11", "", first),
         {{"A1", 5, 11, 5, 0, 6, "2026-03-01T10:00:00+00:00"}}},
        {"removed and received again after the count",
         row("Aspirin", "A2", "5", "10:30", first),
         {{"A2", 7, 5, 5, 7, 7, "2026-03-01T10:30:00+00:00"}}},
        {"a sheet made after the last count",
         row("Codeine", "C1", "3", "", second),
         {{"C1", 3, 3, 0, 0, 3, "2026-03-01T10:46:00+00:00"}}},
        {"as_of the head",
         row("Codeine", "C1", "2", "", head),
         {{"C1", 3, 2, 0, 0, 2, "2026-03-01T10:48:00+00:00"}}},
        {"a sheet made before the ledger began: every entry is after it, its receipt too",
         row("Aspirin", "A1", "10", "", std::string(emptySha256)),
         {{"A1", 5, 10, 5, 10, 15, "2026-03-01T16:00:00+00:00"}}},
        {"the rows left empty are not counted",
         row("Aspirin", "A1", "", "10:50", first) + row("Aspirin", "A2", "7", "10:50", first) +
             row("Aspirin", "D", "", "", first),
         {{"A2", 7, 7, 0, 0, 7, "2026-03-01T10:50:00+00:00"}}},
        {"nothing counted", row("Aspirin", "A1", "", "", first), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const CountPlan counted = plan(c.rows);
        EXPECT_TRUE(counted.checks.bad.empty());
        std::vector<Lot> lots;
        for (const CountedLot& lot : counted.lots) {
            lots.push_back({pharmacy.getCatalogue()[lot.description].getLots()[lot.place].getId(),
                            lot.expected, lot.counted, lot.taken, lot.brought, lot.boxes,
                            lot.time});
        }
        EXPECT_EQ(lots, c.lots);
    }
}

TEST_F(Count, EveryBadRowIsToldAndNothingGoesIn) {
    const Ledger made = ledger();
    const std::string first = made.sha256[1];
    const std::string second = made.sha256[6];
    using Bad = std::vector<std::pair<std::uint64_t, std::string>>;
    const struct {
        const char* what;
        std::string rows;
        Bad bad;
    } cases[] = {
        {"a lot gone, a drug unknown, a drug named in other letters",
         row("Aspirin", "Z", "1", "", first) + row("Nope", "A1", "1", "", first) +
             row("aspirin", "A1", "1", "", first),
         {{2, "no lot of that drug has this id"},
          {3, "no lot of that drug has this id"},
          {4, "no lot of that drug has this id; did you mean \"Aspirin\"?"}}},
        {"two lots of one id",
         row("Aspirin", "D", "1", "", first),
         {{2, "two lots of this drug have this id"}}},
        {"counts that are not whole numbers of 0 or more",
         row("Aspirin", "A1", "-1", "", first) + row("Aspirin", "A1", "1.5", "", first) +
             row("Aspirin", "A1", "x", "", first) + row("Aspirin", "A1", "2147483648", "", first),
         {{2, "the count is not a whole number of 0 or more"},
          {3, "the count is not a whole number of 0 or more"},
          {4, "the count is not a whole number of 0 or more"},
          {5, "the count is not a whole number of 0 or more"}}},
        {"times that are not times",
         row("Aspirin", "A1", "1", "25:00", first) +
             row("Aspirin", "A1", "1", "2026/02/30 10:00", first) +
             row("Aspirin", "A1", "1", "10h30", first) +
             row("Aspirin", "A1", "1", "2026-03-01T10:00", first),
         {{2, "counted_at is not a time"},
          {3, "counted_at is not a time"},
          {4, "counted_at is not a time"},
          {5, "counted_at is not a time"}}},
        {"a sheet of another ledger",
         row("Aspirin", "A1", "5", "", sha256Hex("elsewhere")),
         {{2, "the sheet was not made from this ledger"}}},
        {"the same sheet again, or an older one after a newer count",
         row("Codeine", "C1", "3", "", first),
         {{2, "the lot was counted again after this sheet"}}},
        {"more taken since than counted",
         row("Aspirin", "A1", "4", "10:10", first),
         {{2, "more boxes were taken since the count than were counted"}}},
        {"one lot twice, the good rows with it",
         row("Aspirin", "A1", "5", "", first) + row("Aspirin", "A2", "7", "", first) +
             row("Aspirin", "A1", "6", "", first),
         {{4, "this lot is counted twice in the sheet"}}},
        {"one lot twice, the first row bad",
         row("Aspirin", "A1", "x", "", first) + row("Aspirin", "A1", "6", "", first) +
             row("Aspirin", "A1", "7", "", sha256Hex("elsewhere")),
         {{2, "the count is not a whole number of 0 or more"},
          {3, "this lot is counted twice in the sheet"},
          {4, "this lot is counted twice in the sheet"}}},
        {"a row of another width",
         "Aspirin,A1,2030/01/01,0,5\n",
         {{2, "a row of 5 fields where the header has 7"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const CountPlan counted = plan(c.rows);
        Bad bad;
        for (const BadRow& row : counted.checks.bad) {
            bad.emplace_back(row.line, row.reason);
        }
        EXPECT_EQ(bad, c.bad);
        EXPECT_TRUE(counted.lots.empty());
    }
}

TEST_F(Count, TheSheetNeedsItsColumnsByNameInAnyOrder) {
    const CountSheet sheet = readCountSheet(readCsv("as_of,counted,lot,drug\nh,3,A1,Aspirin\n"));
    EXPECT_EQ(sheet.checks.missing, std::vector<std::string>{"counted_at"});
    const CountSheet reordered =
        readCountSheet(readCsv("as_of,counted_at,counted,lot,drug,note\nh,,3,'=A1,Aspirin,x\n"));
    EXPECT_TRUE(reordered.checks.missing.empty());
    EXPECT_EQ(reordered.checks.unknown, std::vector<std::string>{"note"});
    ASSERT_EQ(reordered.rows.size(), 1u);
    EXPECT_EQ(reordered.rows[0].lot, "=A1"); // the CSV writer's guard undone
    EXPECT_EQ(reordered.rows[0].counted, "3");
}

TEST_F(Count, TimesReadAsTheLedgerAndTheSheetWriteThem) {
    EXPECT_EQ(ledgerTimeValue("2026-03-01T10:00:00+01:00"), 1772355600);
    EXPECT_EQ(ledgerTimeValue("2026-03-01T08:30:00-00:30"), 1772355600);
    EXPECT_EQ(ledgerTimeValue("2026-03-01 10:00:00+01:00"), std::nullopt);
    EXPECT_EQ(countedAtValue("09:00", countDay), 1772355600);
    EXPECT_EQ(countedAtValue("2026/03/01 09:00", {}), 1772355600);
    EXPECT_EQ(countedAtValue("9:00", countDay), std::nullopt);
    EXPECT_EQ(countedAtValue("24:00", countDay), std::nullopt);
}

TEST_F(Count, TheEntrysDetailSaysHowTheLotWasCounted) {
    CountedLot lot;
    lot.counted = 9;
    lot.taken = 3;
    lot.brought = 1;
    lot.time = "2026-03-01T10:30:00+00:00";
    EXPECT_EQ(countDetail(lot),
              "counted 9 at 2026-03-01T10:30:00+00:00, 3 taken and 1 brought since");
}

} // namespace
