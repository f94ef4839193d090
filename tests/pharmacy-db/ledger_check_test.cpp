// check's ledger-gap and ledger-balance, run as a user runs them, on small
// ledgers written line by line beside a database file.
#include "file_layout.h"
#include "run_program.h"
#include "store/ledger.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const LedgerStamp runA{"2026-03-01T09:00:00+01:00", "ana", "pharmacy", 10};
const LedgerStamp runB{"2026-03-01T09:05:00+01:00", "bob", "pharmacy", 20};

// An entry and who wrote it; `extra`, members a later version writes after
// the detail.
struct Line {
    LedgerEntry entry;
    LedgerStamp stamp = runA;
    std::string extra = {};
};

LedgerEntry sell(const std::string& lot, std::int64_t boxes, std::int64_t left) {
    return {.operation = "sell", .drug = "Aspirin", .lot = lot, .boxes = boxes, .left = left};
}

LedgerEntry addLot(const std::string& lot, std::int64_t boxes) {
    return {.operation = "add-lot", .drug = "Aspirin", .lot = lot, .boxes = boxes, .left = boxes};
}

// Aspirin, whose lots hold these boxes; dates that raise no finding before 2027.
layout::Catalogue aspirinWith(const std::vector<std::pair<std::string, std::int32_t>>& lots) {
    layout::Description aspirin;
    aspirin.name = "Aspirin";
    for (const auto& [id, boxes] : lots) {
        aspirin.lots.push_back(layout::lotOf(aspirin, id, "2025/01/01", "2027/01/01", boxes));
    }
    return {"shop", {aspirin}};
}

class LedgerChecks : public testing::Test {
protected:
    // Every save's sha256 is the file's: no ledger-mismatch.
    LedgerEntry save(const CatalogueTotals& totals) const {
        return saveEntry(sha256Hex(database), totals, "");
    }
    static std::string ledgerOf(const std::vector<Line>& lines) {
        std::string bytes;
        std::string prev(emptySha256);
        for (const Line& line : lines) {
            std::string text = ledgerLine(prev, line.stamp, line.entry);
            text.insert(text.size() - 2, line.extra);
            prev = sha256Hex(text);
            bytes += text;
        }
        return bytes;
    }
    ProgramRun check(const std::string& ledger) {
        writeFile(folder / "pharmacy.cereal", database);
        writeFile(folder / "pharmacy.ledger", ledger);
        return runCommand(PHARMACY_DB_PROGRAM,
                          {"check", "--today", "2026/06/01", "--format", "csv"}, folder.path());
    }

    TemporaryDirectory folder;
    std::string database;
};

} // namespace

// The file holds 1 description, 1 lot of 2,073 boxes, as each ledger leaves it.
TEST_F(LedgerChecks, EachSaveHasTheCountsOfTheEntriesSinceTheOneBefore) {
    database = layout::encode(aspirinWith({{"L1", 2073}}));
    const LedgerEntry replaced{.operation = "replaced", .boxes = -2080, .totals = {{1, 1, 2080}}};
    const struct {
        const char* name;
        std::vector<Line> lines;
        std::string findings;
    } cases[] = {
        {"two runs in turn, each from the other's save",
         {{openedEntry({1, 1, 2080})},
          {sell("L1", -5, 2075)},
          {save({1, 1, 2075})},
          {sell("L1", -2, 2073), runB},
          {save({1, 1, 2073}), runB}},
         ""},
        // Both read the file of 2,080 boxes; B's save puts back A's 5.
        {"the later save did not build on the one before",
         {{openedEntry({1, 1, 2080})},
          {sell("L1", -5, 2075)},
          {save({1, 1, 2075})},
          {sell("L1", -7, 2073), runB},
          {save({1, 1, 2073}), runB}},
         "ledger-gap,,,\"line 5: the entries since line 3 give 1 description, 1 lot, 2068 "
         "boxes; the save has 1, 1, 2073\"\r\n"},
        {"a replaced file: the count starts again from nothing",
         {{openedEntry({1, 1, 2080})},
          {save({1, 1, 2080})},
          {replaced, runB},
          {addDrugEntry("Aspirin"), runB},
          {addLot("L1", 2073), runB},
          {save({1, 1, 2073}), runB}},
         ""},
        {"after a replaced file, a save whose count is not its entries'",
         {{openedEntry({1, 1, 2080})},
          {save({1, 1, 2080})},
          {replaced, runB},
          {addDrugEntry("Aspirin"), runB},
          {addDrugEntry("Codeine"), runB},
          {addLot("L1", 2073), runB},
          {save({1, 1, 2073}), runB}},
         "ledger-gap,,,\"line 7: the entries since line 3 give 2 descriptions, 1 lot, 2073 "
         "boxes; the save has 1, 1, 2073\"\r\n"},
        {"an opened and its save",
         {{openedEntry({1, 1, 2080})}, {sell("L1", -7, 2073)}, {save({1, 1, 2073})}},
         ""},
        {"an opened and a save that lacks a sale",
         {{openedEntry({1, 1, 2080})}, {sell("L1", -7, 2073)}, {save({1, 1, 2080})}},
         "ledger-gap,,,\"line 3: the entries since line 1 give 1 description, 1 lot, 2073 "
         "boxes; the save has 1, 1, 2080\"\r\n"},
        {"a lot sold empty counts as removed",
         {{openedEntry({1, 2, 2083})},
          {LedgerEntry{.operation = "sell",
                       .drug = "Aspirin",
                       .lot = "L0",
                       .boxes = -3,
                       .left = 0,
                       .detail = "emptied"}},
          {sell("L1", -7, 2073)},
          {save({1, 1, 2073})}},
         ""},
        {"a count's boxes are its correction, its left the lot's boxes",
         {{openedEntry({1, 1, 2080})},
          {countEntry("Aspirin", "L1", -7, 2073,
                      "counted 2073 at 2026-03-01T09:00:00+01:00, 0 "
                      "taken and 0 brought since")},
          {save({1, 1, 2073})}},
         ""},
        {"a save that lacks a count's correction",
         {{openedEntry({1, 1, 2073})},
          {countEntry("Aspirin", "L1", 7, 2080, "")},
          {save({1, 1, 2073})}},
         "ledger-gap,,,\"line 3: the entries since line 1 give 1 description, 1 lot, 2080 "
         "boxes; the save has 1, 1, 2073\"\r\n"
         "ledger-balance,Aspirin,L1,\"line 2: the ledger leaves 2080 boxes, the file holds "
         "2073\"\r\n"},
        {"a later version's entry counts its boxes",
         {{openedEntry({1, 1, 2066})},
          {LedgerEntry{
               .operation = "recount", .drug = "Aspirin", .lot = "L1", .boxes = 7, .left = 2073},
           runA, R"(,"counted_by":["ana","bob"])"},
          {LedgerEntry{.operation = "not-merged", .boxes = 0, .detail = "the file changed"}},
          {save({1, 1, 2073})}},
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramRun result = check(ledgerOf(c.lines));
        EXPECT_EQ(result.out, "code,drug,lot,detail\r\n" + c.findings);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.exitStatus, c.findings.empty() ? 0 : 1);
    }
}

// L1 holds what the ledger leaves; L2 5 boxes less; D1 is twice in the
// file; N1 the ledger never names.
TEST_F(LedgerChecks, EachLotHoldsTheBoxesTheLedgerLastLeftInIt) {
    database =
        layout::encode(aspirinWith({{"L1", 10}, {"L2", 10}, {"D1", 3}, {"D1", 4}, {"N1", 8}}));
    const std::vector<Line> written = {
        {openedEntry({0, 0, 0})}, {addDrugEntry("Aspirin")}, {addLot("L1", 12)}, {addLot("L2", 15)},
        {addLot("D1", 3)},        {sell("L1", -2, 10)},      {save({1, 3, 28})},
    };
    std::vector<Line> soldAfter = written;
    soldAfter.push_back({sell("L2", -5, 10), runB});
    soldAfter.push_back({save({1, 3, 23}), runB});
    // The sale's line no longer follows the save: the chain breaks there.
    std::string brokenAtTheSale = ledgerOf(soldAfter);
    const std::size_t saleLine = brokenAtTheSale.find(R"("lot":"L2","boxes":-5)");
    const std::size_t prevAt = brokenAtTheSale.rfind(R"({"prev":")", saleLine) + 9;
    brokenAtTheSale.replace(prevAt, 64, std::string(64, 'f'));
    const std::vector<Line> noSave(written.begin(), written.begin() + 4);

    const std::string duplicate = "duplicate-lot,Aspirin,D1,same id as lot 3 of this drug\r\n";
    const std::string lotL2 =
        "ledger-balance,Aspirin,L2,\"line 4: the ledger leaves 15 boxes, the file holds 10\"\r\n";
    const struct {
        const char* name;
        std::string ledger;
        std::string findings;
    } cases[] = {
        {"a lot whose boxes the ledger does not explain", ledgerOf(written), duplicate + lotL2},
        {"the lot's last entry explains it", ledgerOf(soldAfter), duplicate},
        {"the lot's last entry past a break", brokenAtTheSale,
         duplicate +
             "ledger-broken,,,\"line 8, after line 7: its prev is not the SHA-256 of the line "
             "before it\"\r\n" +
             lotL2},
        {"a ledger that records no save", ledgerOf(noSave),
         duplicate + "ledger-mismatch,,,the ledger holds no save\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramRun result = check(c.ledger);
        EXPECT_EQ(result.out, "code,drug,lot,detail\r\n" + c.findings);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.exitStatus, 1);
    }
}

// The table reads the file once, csv and jsonl twice: each compares the lots once.
TEST_F(LedgerChecks, TheLotsCompareInEveryFormat) {
    database = layout::encode(aspirinWith({{"L1", 9}}));
    writeFile(folder / "pharmacy.cereal", database);
    writeFile(folder / "pharmacy.ledger", ledgerOf({{openedEntry({0, 0, 0})},
                                                    {addDrugEntry("Aspirin")},
                                                    {addLot("L1", 12)},
                                                    {save({1, 1, 12})}}));
    const struct {
        const char* format;
        std::string out;
    } cases[] = {
        {"table", "code            drug     lot  detail\n"
                  "ledger-balance  Aspirin  L1   line 3: the ledger leaves 12 boxes, the file "
                  "holds 9\n"},
        {"jsonl", R"({"code":"ledger-balance","drug":"Aspirin","lot":"L1",)"
                  R"("detail":"line 3: the ledger leaves 12 boxes, the file holds 9"})"
                  "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        const ProgramRun result =
            runCommand(PHARMACY_DB_PROGRAM,
                       {"check", "--today", "2026/06/01", "--format", c.format}, folder.path());
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.exitStatus, 1);
    }
}
