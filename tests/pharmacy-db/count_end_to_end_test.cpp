// count run as a pharmacist runs it, in a fresh folder: a sheet made, a
// counter selling while it is filled in, then the count; both output
// streams, the status and the files compared byte for byte, with the test
// builds' seam fixing the ledger's clock, user and process id.
#include "store/ledger.h"
#include "store/save_lock.h"

#include "file_layout.h"
#include "fixed_clocks.h"
#include "run_program.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

namespace {

const std::string database = "pharmacy.cereal";

// The ledger's clock at `clock` (10:00 local is 1772355600), an hour east of UTC.
RunOptions seam(const std::string& clock) {
    return fixedClocks(std::stol(clock), "2026/03/01");
}

class CountRun : public testing::Test {
protected:
    ProgramRun tool(const std::vector<std::string>& arguments, const std::string& clock) {
        return runCommand(PHARMACY_DB_TEST_CLOCKS_PROGRAM, arguments, folder.path(), seam(clock));
    }
    ProgramRun menu(const std::string& input, const std::string& clock) {
        RunOptions options = seam(clock);
        options.program = PHARMACY_TEST_CLOCKS_PROGRAM;
        return runProgram(folder.path(), input, options);
    }
    std::string head() const {
        const std::string bytes = readFile(folder / "pharmacy.ledger");
        return sha256Hex(bytes.substr(bytes.rfind('\n', bytes.size() - 2) + 1));
    }

    TemporaryDirectory folder;
};

TEST_F(CountRun, SalesMadeWhileTheSheetIsFilledInAreKept) {
    // Aspirin L1 10 boxes and L2 -2; Ibuprofen receives I1 at 10:00.
    writeFile(folder / database, layout::encode(layout::twoDrugs()));
    writeFile(folder / "delivery.csv", "drug,lot,manufacture,expiration,boxes\n"
                                       "Ibuprofen,I1,2025/01/01,2027/01/01,6\n");
    ASSERT_EQ(tool({"receive", "delivery.csv", "--today", "2026/03/01"}, "1772355600").exitStatus,
              0);

    const ProgramRun sheet = tool({"count", "--sheet"}, "1772355600");
    const std::string asOf = head();
    EXPECT_EQ(sheet.err, "");
    EXPECT_EQ(sheet.exitStatus, 0);
    EXPECT_EQ(sheet.out, "drug,lot,expiration,expected,counted,counted_at,as_of\r\n"
                         "Aspirin,L1,2026/06/01,10,,," +
                             asOf + "\r\nAspirin,L2,2025/03/01,-2,,," + asOf +
                             "\r\nIbuprofen,I1,2027/01/01,6,,," + asOf + "\r\n");

    // At 10:30 the counter sells 3 boxes of Aspirin, from L1, and saves.
    const ProgramRun sale = menu("y\n8\nAspirin\n3\n9\n11\n", "1772357400");
    ASSERT_EQ(sale.exitStatus, 0) << sale.err;

    // L1 was counted at 10:15, before the sale: 9 on the shelf, one missing.
    writeFile(folder / "counted.csv", "drug,lot,expiration,expected,counted,counted_at,as_of\n"
                                      "Aspirin,L1,2026/06/01,10,9,10:15," +
                                          asOf + "\nAspirin,L2,2025/03/01,-2,0,," + asOf +
                                          "\nIbuprofen,I1,2027/01/01,6,6,," + asOf + "\n");
    const ProgramRun dryRun =
        tool({"count", "counted.csv", "--dry-run", "--today", "2026/03/01"}, "1772359200");
    EXPECT_EQ(dryRun.err, "");
    EXPECT_EQ(dryRun.exitStatus, 0);
    EXPECT_EQ(dryRun.out, "drug       lot  expected  counted  new  correction\n"
                          "Aspirin    L1          7        9    6          -1\n"
                          "Aspirin    L2         -2        0    0           2\n"
                          "Ibuprofen  I1          6        6    6           0\n");
    // The same sheet from a spreadsheet that parts its fields by semicolons.
    std::string semicolons = readFile(folder / "counted.csv");
    std::ranges::replace(semicolons, ',', ';');
    writeFile(folder / "semicolons.csv", semicolons);
    const ProgramRun semicolonRun =
        tool({"count", "semicolons.csv", "--dry-run", "--delimiter", ";", "--today", "2026/03/01"},
             "1772359200");
    EXPECT_EQ(semicolonRun.err, "");
    EXPECT_EQ(semicolonRun.out, dryRun.out);
    const std::string ledgerBefore = readFile(folder / "pharmacy.ledger");

    const ProgramRun count = tool({"count", "counted.csv", "--today", "2026/03/01"}, "1772359200");
    EXPECT_EQ(count.out, "");
    EXPECT_EQ(count.err, "Counted 3 lots: 2 corrected (+2, -1 boxes), 1 as counted\n");
    EXPECT_EQ(count.exitStatus, 0);
    layout::Catalogue counted = layout::twoDrugs();
    counted.drugs[0].lots[0].lotSize = 6;
    counted.drugs[0].lots[1].lotSize = 0;
    counted.drugs[1].lots = {layout::lotOf(counted.drugs[1], "I1", "2025/01/01", "2027/01/01", 6)};
    EXPECT_EQ(readFile(folder / database), layout::encode(counted));
    const std::string stamp = "2026-03-01T11:00:00+01:00,ana,pharmacy-db,4242,";
    const ProgramRun ledger = tool({"ledger", "--format", "csv", "--user", "ana"}, "1772359200");
    const std::string listed = ledger.out;
    EXPECT_EQ(listed.substr(listed.find(stamp)),
              stamp +
                  "count,Aspirin,L1,-1,6,\"counted 9 at 2026-03-01T10:15:00+01:00, 3 taken "
                  "and 0 brought since\"\r\n" +
                  stamp +
                  "count,Aspirin,L2,2,0,\"counted 0 at 2026-03-01T10:00:00+01:00, 0 taken and "
                  "0 brought since\"\r\n" +
                  stamp +
                  "count,Ibuprofen,I1,0,6,\"counted 6 at 2026-03-01T10:00:00+01:00, 0 taken and "
                  "0 brought since\"\r\n" +
                  stamp + "save,,,,,sha256=" + sha256Hex(layout::encode(counted)) +
                  " descriptions=2 lots=3 boxes=12\r\n");
    EXPECT_EQ(readFile(folder / "pharmacy.ledger").substr(0, ledgerBefore.size()), ledgerBefore);

    const ProgramRun check =
        tool({"check", "--ledger", "--format", "csv", "--today", "2026/03/01"}, "1772359200");
    EXPECT_EQ(check.out, "code,drug,lot,detail\r\n");
    EXPECT_EQ(check.err, "");
    EXPECT_EQ(check.exitStatus, 0);

    // The same sheet again is refused whole: its lots were counted since.
    const std::string file = readFile(folder / database);
    const ProgramRun again = tool({"count", "counted.csv"}, "1772359800");
    EXPECT_EQ(again.out, "");
    EXPECT_EQ(again.err, "pharmacy-db: counted.csv:2: the lot was counted again after this sheet\n"
                         "pharmacy-db: counted.csv:3: the lot was counted again after this sheet\n"
                         "pharmacy-db: counted.csv:4: the lot was counted again after this sheet\n"
                         "pharmacy-db: 3 bad rows; nothing was written\n");
    EXPECT_EQ(again.exitStatus, 2);
    EXPECT_EQ(readFile(folder / database), file);
}

TEST_F(CountRun, ACounterWithTheFileOpenIsTold) {
    writeFile(folder / database, layout::encode(layout::twoDrugs()));
    const ProgramRun sheet = tool({"count", "--sheet", "Aspirin"}, "1772355600");
    ASSERT_EQ(sheet.exitStatus, 0);
    // No ledger yet: the sheet's as_of is the SHA-256 of nothing.
    const std::string asOf = sha256Hex("");
    EXPECT_EQ(sheet.out, "drug,lot,expiration,expected,counted,counted_at,as_of\r\n"
                         "Aspirin,L1,2026/06/01,10,,," +
                             asOf + "\r\nAspirin,L2,2025/03/01,-2,,," + asOf + "\r\n");
    writeFile(folder / "counted.csv",
              "drug,lot,counted,counted_at,as_of\nAspirin,L2,0,,'" + asOf + "\n");
    const OpenInMenu counter((folder / database).string());
    ASSERT_TRUE(counter.held());
    const ProgramRun count = tool({"count", "counted.csv"}, "1772355600");
    EXPECT_EQ(count.err,
              "a counter has the file open: save it before counting, or its unsaved sales count "
              "as made after the count\nCounted 1 lot: 1 corrected (+2, -0 boxes), 0 as counted\n");
    EXPECT_EQ(count.exitStatus, 0);
}

TEST_F(CountRun, RefusalsOfTheCommandLine) {
    writeFile(folder / database, layout::encode(layout::twoDrugs()));
    const struct {
        std::vector<std::string> arguments;
        std::string out, err;
        int status;
    } cases[] = {
        {{"count", "--sheet", "Morphine"}, "", "pharmacy-db: no drug named Morphine\n", 1},
        {{"count"}, "", "pharmacy-db: count needs FILE, the sheet filled in, or --sheet\n", 2},
        {{"count", "--sheet", "--format", "jsonl", "Ibuprofen"}, "", "", 1},
        {{"count", "missing.csv"},
         "",
         "pharmacy-db: missing.csv: could not be read (No such file or directory)\n",
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.back());
        const ProgramRun run = tool(c.arguments, "1772355600");
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(run.exitStatus, c.status);
    }
}

} // namespace
