// pharmacy-db ledger, its acknowledgements, and check's ledger codes, run as
// a user runs them, on a ledger written line by line beside a database file.
#include "file_layout.h"
#include "run_program.h"
#include "store/ledger.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The two halves that ledgerLine joins into one line, kept together so that a test can list a
// session in order and leave the chaining to ledgerOf.
struct StampedEntry {
    LedgerStamp stamp;
    LedgerEntry entry;
};

const LedgerStamp ana{"2026-03-01T09:00:00+01:00", "ana", "pharmacy", 10};
// In UTC this moment is already 3 March, 04:59:59; the listing prints the stamp with its own
// offset, as written here.
const LedgerStamp bob{"2026-03-02T23:59:59-05:00", "bob", "pharmacy-db", 20};

class LedgerCommand : public testing::Test {
protected:
    // The members declared below are initialised before this body runs, so the folder exists and
    // the database bytes are ready to be written. Each test thus starts with a database file and
    // no ledger.
    LedgerCommand() { writeFile(folder / "pharmacy.cereal", database); }

    // The ledger of these entries, the last save's sha256 that of the file.
    std::string ledgerOf(const std::vector<StampedEntry>& entries) {
        std::string bytes;
        std::string prev(emptySha256);
        for (const StampedEntry& stamped : entries) {
            const std::string line = ledgerLine(prev, stamped.stamp, stamped.entry);
            prev = sha256Hex(line);
            bytes += line;
        }
        return bytes;
    }
    std::vector<StampedEntry> session() const {
        // The file's lot L1 holds the 10 boxes the ledger leaves in it.
        Drug lot;
        lot.setId("L1");
        lot.setLotSize(13);
        return {
            {ana, openedEntry({})},
            {ana, addDrugEntry("Aspirin")},
            {ana, addLotEntry("Aspirin", lot)},
            {ana, saveEntry(sha256Hex("earlier"), {1, 1, 13}, "")},
            {bob,
             LedgerEntry{
                 .operation = "sell", .drug = "Aspirin", .lot = "L1", .boxes = -3, .left = 10}},
            {bob,
             saveEntry(sha256Hex(database), {1, 1, 10}, "pharmacy.cereal.20260302-235959.bak")},
        };
    }
    ProgramRun run(const std::vector<std::string>& arguments) {
        return runCommand(PHARMACY_DB_PROGRAM, arguments, folder.path());
    }

    TemporaryDirectory folder;
    const std::string database = layout::encode(layout::twoDrugs());
};

} // namespace

TEST_F(LedgerCommand, ListsTheEntriesFilteredInEachFormat) {
    writeFile(folder / "pharmacy.ledger", ledgerOf(session()));
    const std::string lastSave = "sha256=" + sha256Hex(database) +
                                 " descriptions=1 lots=1 boxes=10 backup "
                                 "pharmacy.cereal.20260302-235959.bak";
    const struct {
        std::vector<std::string> arguments;
        std::string out;
        int status;
    } cases[] = {
        {{"ledger", "--drug", "Aspirin", "--format", "csv"},
         "time,user,program,pid,operation,drug,lot,boxes,left,detail\r\n"
         "2026-03-01T09:00:00+01:00,ana,pharmacy,10,add-drug,Aspirin,,0,,\r\n"
         "2026-03-01T09:00:00+01:00,ana,pharmacy,10,add-lot,Aspirin,L1,13,13,\r\n"
         "2026-03-02T23:59:59-05:00,bob,pharmacy-db,20,sell,Aspirin,L1,-3,10,\r\n",
         0},
        {{"ledger", "--since", "2026/03/02", "--format", "jsonl"},
         R"({"time":"2026-03-02T23:59:59-05:00","user":"bob","program":"pharmacy-db","pid":20,)"
         R"("operation":"sell","drug":"Aspirin","lot":"L1","boxes":-3,"left":10,"detail":null})"
         "\n"
         R"({"time":"2026-03-02T23:59:59-05:00","user":"bob","program":"pharmacy-db","pid":20,)"
         R"("operation":"save","drug":null,"lot":null,"boxes":null,"left":null,"detail":")" +
             lastSave + "\"}\n",
         0},
        {{"ledger", "--until", "2026/03/01", "--user", "ana", "--lot", "L1"},
         "time                       user  program   pid  operation  drug     lot  boxes  left  "
         "detail\n"
         "2026-03-01T09:00:00+01:00  ana   pharmacy   10  add-lot    Aspirin  L1      13    13  "
         "\n",
         0},
        {{"ledger", "--user", "carol", "--format", "csv"},
         "time,user,program,pid,operation,drug,lot,boxes,left,detail\r\n",
         1},
        {{"ledger", "--operation", "sell"}, "", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments[1]);
        const ProgramRun result = run(c.arguments);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.exitStatus, c.status);
        if (c.status != 2) {
            EXPECT_EQ(result.err, "");
        }
    }
}

TEST_F(LedgerCommand, HeadIsWhatSha256sumPrintsOfTheLastLine) {
    const std::string bytes = ledgerOf(session());
    writeFile(folder / "pharmacy.ledger", bytes);
    // The search starts at size - 2 to step over the final newline and find the one before it. For
    // "a\nb\n", of 4 bytes, it starts at 2, finds 1 and yields "b\n", line end included, which is
    // what the chain hashes.
    const std::string last = bytes.substr(bytes.rfind('\n', bytes.size() - 2) + 1);
    const ProgramRun head = run({"ledger", "--head"});
    EXPECT_EQ(head.out, sha256Hex(last) + "\n");
    EXPECT_EQ(head.err, "");
    EXPECT_EQ(head.exitStatus, 0);
}

TEST_F(LedgerCommand, AMissingLedgerIsAnErrorForTheListingAndAFindingOnlyWhenAskedFor) {
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"ledger"}, {"ledger", "--head"}}) {
        const ProgramRun result = run(arguments);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "pharmacy-db: pharmacy.ledger: no ledger\n");
        EXPECT_EQ(result.exitStatus, 2);
    }
    // An empty catalogue replaces the fixture's file, whose negative lot would be a finding of its
    // own and turn the status to 1.
    writeFile(folder / "pharmacy.cereal", layout::encode(layout::Catalogue{}));
    const ProgramRun plain = run({"check", "--today", "2025/01/01", "--format", "csv"});
    EXPECT_EQ(plain.out, "code,drug,lot,detail\r\n");
    EXPECT_EQ(plain.exitStatus, 0);
    // The same files as in the run before: only --ledger turns the missing ledger into a finding,
    // and with it the status into 1.
    const ProgramRun asked = run({"check", "--ledger", "--today", "2025/01/01", "--format", "csv"});
    EXPECT_EQ(asked.out, "code,drug,lot,detail\r\nledger-missing,,,no ledger pharmacy.ledger\r\n");
    EXPECT_EQ(asked.exitStatus, 1);
}

TEST_F(LedgerCommand, CheckFindsWhereTheChainBreaksAndAFileTheLastSaveDidNotWrite) {
    const std::string bytes = ledgerOf(session());
    std::vector<std::string> lines;
    // Each piece keeps its newline, so that joining the pieces gives the same bytes back. The loop
    // relies on the ledger ending in a newline: a failed find gives npos, and npos + 1 is 0, which
    // would set start back to the beginning.
    for (std::size_t start = 0; start < bytes.size();) {
        const std::size_t end = bytes.find('\n', start) + 1;
        lines.push_back(bytes.substr(start, end - start));
        start = end;
    }
    const auto joined = [](const std::vector<std::string>& parts) {
        std::string all;
        for (const std::string& part : parts) {
            all += part;
        }
        return all;
    };
    std::vector<std::string> edited = lines;
    edited[4].replace(edited[4].find("-3"), 2, "-1");
    std::vector<std::string> deleted = lines;
    deleted.erase(deleted.begin() + 2);
    std::vector<std::string> swapped = lines;
    std::swap(swapped[3], swapped[4]);
    // Losing 10 bytes takes the newline and the end of the last save. That save no longer counts,
    // so the file is compared with the earlier one and a mismatch joins the broken chain.
    const std::string cut = bytes.substr(0, bytes.size() - 10);
    // The file's own finding comes first: its negative lot.
    const std::string header = "code,drug,lot,detail\r\nnegative-boxes,Aspirin,L2,boxes: -2\r\n";
    // An empty catalogue is a valid file but not the one last saved; it has no negative lot, so
    // its expected output starts without that finding.
    const std::string restored = layout::encode(layout::Catalogue{});
    const std::string prevBroken = "its prev is not the SHA-256 of the line before it";
    const struct {
        const char* name;
        std::string ledger;
        std::string database;
        std::string out;
    } cases[] = {
        {"intact", bytes, database, header},
        {"a sale edited", joined(edited), database,
         header + "ledger-broken,,,\"line 6, after line 5: " + prevBroken + "\"\r\n"},
        {"a lot's entry deleted", joined(deleted), database,
         header + "ledger-broken,,,\"line 3, after line 2: " + prevBroken + "\"\r\n"},
        {"two lines swapped", joined(swapped), database,
         header + "ledger-broken,,,\"line 4, after line 3: " + prevBroken + "\"\r\n"},
        {"the last line cut", cut, database,
         header + "ledger-broken,,,\"line 6, after line 5: cut short\"\r\n" +
             "ledger-mismatch,,,\"the file's SHA-256 is " + sha256Hex(database) +
             ", the last save's is " + sha256Hex("earlier") + "\"\r\n"},
        {"the file replaced from a backup", bytes, restored,
         "code,drug,lot,detail\r\nledger-mismatch,,,\"the file's SHA-256 is " +
             sha256Hex(restored) + ", the last save's is " + sha256Hex(database) + "\"\r\n"},
        {"no save", joined({lines.begin(), lines.begin() + 3}), database,
         header + "ledger-mismatch,,,the ledger holds no save\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both files are written anew for each case, because the cases share one folder and one of
        // them replaces the database.
        writeFile(folder / "pharmacy.ledger", c.ledger);
        writeFile(folder / "pharmacy.cereal", c.database);
        const ProgramRun result = run({"check", "--today", "2025/01/01", "--format", "csv"});
        EXPECT_EQ(result.out, c.out);
        // Even the intact ledger gives status 1, owing to the negative lot; the case with the
        // replaced file has only the mismatch to cause it.
        EXPECT_EQ(result.exitStatus, 1);
        EXPECT_EQ(result.err, "");
    }
}

// A broken line never hides what comes after it: the listing goes on past
// it, telling each broken line on standard error.
TEST_F(LedgerCommand, TheListingGoesOnPastABrokenLine) {
    const std::string bytes = ledgerOf(session());
    const std::size_t third = [&] {
        std::size_t at = 0;
        for (int line = 0; line < 2; ++line) {
            at = bytes.find('\n', at) + 1;
        }
        return at;
    }();
    // Line 3 edited: it is no entry any more, and line 4's prev no longer
    // holds.
    std::string edited = bytes;
    edited.replace(third, 1, "[");
    writeFile(folder / "pharmacy.ledger", edited);
    const ProgramRun listed = run({"ledger", "--format", "csv", "--drug", "Aspirin"});
    EXPECT_EQ(listed.out,
              "time,user,program,pid,operation,drug,lot,boxes,left,detail\r\n"
              "2026-03-01T09:00:00+01:00,ana,pharmacy,10,add-drug,Aspirin,,0,,\r\n"
              "2026-03-02T23:59:59-05:00,bob,pharmacy-db,20,sell,Aspirin,L1,-3,10,\r\n");
    EXPECT_EQ(listed.err,
              "pharmacy-db: pharmacy.ledger: line 3, after line 2: not a ledger entry\n"
              "pharmacy-db: pharmacy.ledger: line 4, after line 3: its prev is not the SHA-256 of "
              "the line before it\n");
    EXPECT_EQ(listed.exitStatus, 0);
}

// An append cut short by a crash, whatever it left as the last line, is
// mended by the next save: a line that lacks only its break gets it; any
// other is cut back, recorded as a cut entry, and found by check as
// ledger-cut until it is acknowledged.
TEST_F(LedgerCommand, ACutAppendIsMendedByTheNextSave) {
    const std::string lots = "drug,lot,manufacture,expiration,boxes\r\n";
    writeFile(folder / "first.csv", lots + "Ibuprofen,I1,2024/01/01,2099/01/01,4\r\n");
    writeFile(folder / "second.csv", lots + "Ibuprofen,I2,2024/01/01,2099/01/01,5\r\n");
    const auto csvQuoted = [](std::string text) {
        if (text.find_first_of(",\"") == std::string::npos) {
            return text;
        }
        for (std::size_t at = text.find('"'); at != std::string::npos;
             at = text.find('"', at + 2)) {
            text.insert(at, 1, '"');
        }
        return '"' + text + '"';
    };
    // The file's own finding comes first: its negative lot.
    const std::string header = "code,drug,lot,detail\r\nnegative-boxes,Aspirin,L2,boxes: -2\r\n";
    for (const std::size_t kept : {std::size_t{0}, std::size_t{40}, std::size_t{1}}) {
        SCOPED_TRACE(kept);
        writeFile(folder / "pharmacy.cereal", database);
        fs::remove(folder / "pharmacy.ledger");
        ASSERT_EQ(run({"receive", "first.csv"}).exitStatus, 0);
        // The first receipt's save line cut as a crash would: only its break
        // missing (kept 0 means so), or `kept` bytes of it.
        const std::string whole = readFile(folder / "pharmacy.ledger");
        const std::size_t saveLine = whole.rfind('\n', whole.size() - 2) + 1;
        const std::string dropped = whole.substr(saveLine, kept);
        writeFile(folder / "pharmacy.ledger", kept == 0 ? whole.substr(0, whole.size() - 1)
                                                        : whole.substr(0, saveLine) + dropped);
        ASSERT_EQ(run({"receive", "second.csv"}).exitStatus, 0);
        const std::string mended = readFile(folder / "pharmacy.ledger");
        EXPECT_TRUE(mended.starts_with(kept == 0 ? whole : whole.substr(0, saveLine)));
        const ProgramRun check =
            run({"check", "--ledger", "--today", "2025/01/01", "--format", "csv"});
        if (kept == 0) {
            EXPECT_EQ(check.out, header);
            EXPECT_EQ(check.exitStatus, 1);
            continue;
        }
        EXPECT_EQ(check.out, header + "ledger-cut,,," +
                                 csvQuoted("line 3: an append cut short by a crash was cut back: "
                                           "dropped " +
                                           std::to_string(kept) + (kept == 1 ? " byte" : " bytes") +
                                           " (sha256 " + sha256Hex(dropped) + "): " + dropped) +
                                 "\r\n");
        ASSERT_EQ(run({"ledger", "--acknowledge", "3", "--note", "the power went"}).exitStatus, 0);
        const ProgramRun after =
            run({"check", "--ledger", "--today", "2025/01/01", "--format", "csv"});
        EXPECT_EQ(after.out, header);
        EXPECT_NE(after.err.find("ledger-cut at line 3 was acknowledged by"), std::string::npos)
            << after.err;
    }
}

// A file that is not the one the ledger's last save names (a copy put back,
// a save whose entries never reached the ledger) is recorded by the next
// save as an outside change, before its own entries: no later save hides
// it, and check tells it until it is acknowledged.
TEST_F(LedgerCommand, ASaveRecordsAFileItFindsChangedOutsideThePrograms) {
    const std::string lots = "drug,lot,manufacture,expiration,boxes\r\n";
    for (const std::string name : {"first", "second", "third"}) {
        writeFile(folder / (name + ".csv"),
                  lots + "Ibuprofen," + name + ",2024/01/01,2099/01/01,5\r\n");
    }
    const std::string header = "code,drug,lot,detail\r\nnegative-boxes,Aspirin,L2,boxes: -2\r\n";
    const struct {
        const char* name;
        // After the first and second receipts: what makes the file another
        // than the ledger's last save.
        std::function<void(const std::string& afterFirst, const std::string& ledgerAfterFirst)>
            change;
    } cases[] = {
        {"a copy put back",
         [&](const std::string& afterFirst, const std::string&) {
             writeFile(folder / "copy", afterFirst);
             fs::rename(folder / "copy", folder / "pharmacy.cereal");
         }},
        {"the last receipt's entries lost",
         [&](const std::string&, const std::string& ledgerAfterFirst) {
             writeFile(folder / "pharmacy.ledger", ledgerAfterFirst);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(folder / "pharmacy.cereal", database);
        fs::remove(folder / "pharmacy.ledger");
        ASSERT_EQ(run({"receive", "first.csv"}).exitStatus, 0);
        const std::string afterFirst = readFile(folder / "pharmacy.cereal");
        const std::string ledgerAfterFirst = readFile(folder / "pharmacy.ledger");
        ASSERT_EQ(run({"receive", "second.csv"}).exitStatus, 0);
        c.change(afterFirst, ledgerAfterFirst);
        const std::string found = readFile(folder / "pharmacy.cereal");
        ASSERT_EQ(run({"receive", "third.csv"}).exitStatus, 0);
        // The entry, with the file found and the boxes it differs by.
        const std::string ledger = readFile(folder / "pharmacy.ledger");
        const std::size_t at = ledger.find(R"("operation":"outside-change")");
        ASSERT_NE(at, std::string::npos) << ledger;
        const bool restored = std::string(c.name) == "a copy put back";
        EXPECT_NE(ledger.find(std::string(R"("boxes":)") + (restored ? "-5" : "5") +
                                  R"(,"left":null,"detail":null,"sha256":")" + sha256Hex(found) +
                                  R"(","descriptions":2,"lots":)" + (restored ? "3" : "4") +
                                  R"(,"total_boxes":)" + (restored ? "13" : "18") + "}",
                              at),
                  std::string::npos)
            << ledger.substr(at);
        const std::size_t line = static_cast<std::size_t>(
            std::count(ledger.begin(), ledger.begin() + static_cast<std::ptrdiff_t>(at), '\n') + 1);
        const ProgramRun check =
            run({"check", "--ledger", "--today", "2025/01/01", "--format", "csv"});
        EXPECT_EQ(check.out, header + "ledger-outside-change,,,\"line " + std::to_string(line) +
                                 ": a save found the file as no save had left it (sha256 " +
                                 sha256Hex(found) + ": 2 descriptions, " +
                                 (restored ? "3 lots, 13 boxes" : "4 lots, 18 boxes") + ")\"\r\n");
        EXPECT_EQ(check.exitStatus, 1);
        ASSERT_EQ(
            run({"ledger", "--acknowledge", std::to_string(line), "--note", "restored"}).exitStatus,
            0);
        EXPECT_EQ(run({"check", "--ledger", "--today", "2025/01/01", "--format", "csv"}).out,
                  header);
    }
}

TEST_F(LedgerCommand, AnEntryOfAnOperationThisVersionDoesNotKnowIsListedAndHoldsTheChain) {
    std::string bytes = ledgerOf(session());
    const auto append = [&bytes](const LedgerEntry& entry, const std::string& extra) {
        const std::string last = bytes.substr(bytes.rfind('\n', bytes.size() - 2) + 1);
        std::string line = ledgerLine(sha256Hex(last), bob, entry);
        line.insert(line.size() - 2, extra);
        bytes += line;
    };
    append({.operation = "recount",
            .drug = "Aspirin",
            .lot = "L1",
            .boxes = 0,
            .left = 10,
            .detail = "shelf count"},
           "");
    append({.operation = "relabel", .drug = "Aspirin", .lot = "L1", .boxes = 0, .left = 10},
           R"(,"labels":{"old":"L-1","new":["L1",1]})");
    append(saveEntry(sha256Hex(database), {1, 1, 10}, ""), "");
    writeFile(folder / "pharmacy.ledger", bytes);

    const ProgramRun listed = run({"ledger", "--user", "bob", "--format", "csv"});
    const std::string byBob = "2026-03-02T23:59:59-05:00,bob,pharmacy-db,20,";
    const std::string saved =
        "save,,,,,sha256=" + sha256Hex(database) + " descriptions=1 lots=1 boxes=10";
    EXPECT_EQ(listed.out, "time,user,program,pid,operation,drug,lot,boxes,left,detail\r\n" + byBob +
                              "sell,Aspirin,L1,-3,10,\r\n" + byBob + saved +
                              " backup pharmacy.cereal.20260302-235959.bak\r\n" + byBob +
                              "recount,Aspirin,L1,0,10,shelf count\r\n" + byBob +
                              "relabel,Aspirin,L1,0,10,\r\n" + byBob + saved + "\r\n");
    EXPECT_EQ(listed.err, "");
    EXPECT_EQ(listed.exitStatus, 0);

    // The file's own finding only: no break, and the last save is the file's.
    const ProgramRun checked = run({"check", "--today", "2025/01/01", "--format", "csv"});
    EXPECT_EQ(checked.out, "code,drug,lot,detail\r\nnegative-boxes,Aspirin,L2,boxes: -2\r\n");
    EXPECT_EQ(checked.err, "");
    EXPECT_EQ(checked.exitStatus, 1);
}

// Runs A and B each sold from the file of 2,080 boxes and saved in turn, B
// not having seen A's sale; then the lot was found to hold 2,070.
TEST_F(LedgerCommand, AnAcknowledgedLineNoLongerCountsItsFindings) {
    layout::Description aspirin;
    aspirin.name = "Aspirin";
    aspirin.lots = {layout::lotOf(aspirin, "L1", "2025/01/01", "2027/01/01", 2070)};
    const std::string file = layout::encode(layout::Catalogue{"shop", {aspirin}});
    writeFile(folder / "pharmacy.cereal", file);
    const auto sell = [](std::int64_t boxes, std::int64_t left) {
        return LedgerEntry{
            .operation = "sell", .drug = "Aspirin", .lot = "L1", .boxes = boxes, .left = left};
    };
    std::string ledger = ledgerOf({
        {ana, openedEntry({1, 1, 2080})},
        {ana, sell(-5, 2075)},
        {ana, saveEntry(sha256Hex("A's file"), {1, 1, 2075}, "")},
        {bob, sell(-7, 2073)},
        {bob, saveEntry(sha256Hex(file), {1, 1, 2073}, "")},
    });
    writeFile(folder / "pharmacy.ledger", ledger);
    const std::vector<std::string> check = {"check", "--today", "2026/06/01", "--format", "csv"};
    const std::string header = "code,drug,lot,detail\r\n";
    const std::string gap = "ledger-gap,,,\"line 5: the entries since line 3 give 1 description, "
                            "1 lot, 2068 boxes; the save has 1, 1, 2073\"\r\n";
    const std::string balance = "ledger-balance,Aspirin,L1,\"line 4: the ledger leaves 2073 "
                                "boxes, the file holds 2070\"\r\n";
    const ProgramRun found = run(check);
    EXPECT_EQ(found.out, header + gap + balance);
    EXPECT_EQ(found.err, "");
    EXPECT_EQ(found.exitStatus, 1);

    // 2027-01-04 09:00:00 UTC, shown at +01:00.
    RunOptions alice;
    alice.environment = {{"TZ", "ABC-1"},
                         {"PHARMACY_LEDGER_CLOCK", "1799053200"},
                         {"PHARMACY_LEDGER_USER", "alice"},
                         {"PHARMACY_LEDGER_PID", "77"}};
    const LedgerStamp stamp{"2027-01-04T10:00:00+01:00", "alice", "pharmacy-db", 77};
    const auto acknowledge = [&](const std::string& line, const std::string& note) {
        const ProgramRun result =
            runCommand(PHARMACY_DB_TEST_CLOCKS_PROGRAM,
                       {"ledger", "--acknowledge", line, "--note", note}, folder.path(), alice);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "Acknowledged line " + line + "\n");
        EXPECT_EQ(result.exitStatus, 0);
        const std::string last = ledger.substr(ledger.rfind('\n', ledger.size() - 2) + 1);
        ledger += ledgerLine(
            sha256Hex(last), stamp,
            {.operation = "acknowledged", .boxes = 0, .detail = "line " + line + ": " + note});
        EXPECT_EQ(readFile(folder / "pharmacy.ledger"), ledger);
    };
    const std::string gapAcknowledged = "pharmacy-db: ledger-gap at line 5 was acknowledged by "
                                        "alice on 2027-01-04T10:00:00+01:00: restored from "
                                        "Friday's copy\n";

    acknowledge("5", "restored from Friday's copy");
    const ProgramRun gapLeftOut = run(check);
    EXPECT_EQ(gapLeftOut.out, header + balance);
    EXPECT_EQ(gapLeftOut.err, gapAcknowledged);
    EXPECT_EQ(gapLeftOut.exitStatus, 1);

    // A note's text beyond ASCII is no control character.
    acknowledge("4", "counted on the shelf \xE2\x80\x93 2070");
    const ProgramRun bothLeftOut = run(check);
    EXPECT_EQ(bothLeftOut.out, header);
    EXPECT_EQ(bothLeftOut.err, gapAcknowledged +
                                   "pharmacy-db: ledger-balance at line 4 was acknowledged by "
                                   "alice on 2027-01-04T10:00:00+01:00: counted on the shelf "
                                   "\xE2\x80\x93 2070\n");
    EXPECT_EQ(bothLeftOut.exitStatus, 0);
}

TEST_F(LedgerCommand, AnAcknowledgementIsRefusedWithNothingWritten) {
    const std::string sixLines = ledgerOf(session());
    const std::string notLine = "pharmacy-db: not a line number (1 or more): ";
    const std::string noNote = "pharmacy-db: --acknowledge needs a --note that says why\n";
    const std::string control = "pharmacy-db: the note holds a control character\n";
    const auto given = [](const std::string& line, const std::string& note) {
        return std::vector<std::string>{"ledger", "--acknowledge", line, "--note", note};
    };
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        std::optional<std::string> ledger;
        std::string err;
    } cases[] = {
        {"line 0", given("0", "x"), sixLines, notLine + "0\n"},
        {"a negative line", given("-1", "x"), sixLines, notLine + "-1\n"},
        {"a sign", given("+1", "x"), sixLines, notLine + "+1\n"},
        {"a fraction", given("1.5", "x"), sixLines, notLine + "1.5\n"},
        {"a word", given("five", "x"), sixLines, notLine + "five\n"},
        {"a space", given(" 1", "x"), sixLines, notLine + " 1\n"},
        {"no digits", given("", "x"), sixLines, notLine + "\n"},
        {"past 2^64", given("18446744073709551616", "x"), sixLines,
         notLine + "18446744073709551616\n"},
        {"past the last line", given("7", "x"), sixLines,
         "pharmacy-db: pharmacy.ledger has no line 7; its last is line 6\n"},
        {"an empty ledger", given("1", "x"), "",
         "pharmacy-db: pharmacy.ledger has no line 1; it is empty\n"},
        {"no note", {"ledger", "--acknowledge", "1"}, sixLines, noNote},
        {"an empty note", given("1", ""), sixLines, noNote},
        {"a line break", given("1", "one\ntwo"), sixLines, control},
        {"a tab", given("1", "one\ttwo"), sixLines, control},
        {"DEL", given("1", "one\x7f"), sixLines, control},
        {"a C1 control in UTF-8", given("1", "one\xC2\x85two"), sixLines, control},
        {"no ledger", given("1", "x"), std::nullopt, "pharmacy-db: pharmacy.ledger: no ledger\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(folder / "pharmacy.ledger");
        std::filesystem::remove(folder / "pharmacy.cereal.lock");
        if (c.ledger) {
            writeFile(folder / "pharmacy.ledger", *c.ledger);
        }
        const ProgramRun result = run(c.arguments);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(result.exitStatus, 2);
        if (c.ledger) {
            EXPECT_EQ(readFile(folder / "pharmacy.ledger"), *c.ledger);
        } else {
            EXPECT_FALSE(std::filesystem::exists(folder / "pharmacy.ledger"));
            EXPECT_FALSE(std::filesystem::exists(folder / "pharmacy.cereal.lock"));
        }
    }
}
