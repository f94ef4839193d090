// pharmacy-db arrange run as a user runs it, in a fresh folder: the file
// after it, both output streams and the exit status, byte for byte.
#include "file_layout.h"
#include "ledger_summary.h"
#include "run_program.h"
#include "store/catalogue.h"
#include "store/database_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <sys/stat.h>
#include <tuple>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Lots = std::vector<std::tuple<std::string, std::string, int>>; // id, expiration, boxes

// Lots keep the order they are given in, which becomes their order in the encoded file and so the
// order that arrange has to change. The name and laboratory are filled in before the loop, because
// lotOf is handed the drug as it stands.
layout::Description drugWith(const std::string& name, const Lots& lots) {
    layout::Description drug;
    drug.name = name;
    drug.laboratory = {"Lab " + name, "1 Street"};
    for (const auto& [id, expires, boxes] : lots) {
        // The same first date for every lot leaves the expiration as the only date that differs
        // between lots.
        drug.lots.push_back(layout::lotOf(drug, id, "2020/01/01", expires, boxes));
    }
    return drug;
}

// Lots out of order under A and B, none under C.
const Lots lotsOfA = {{"A1", "2026/06/01", 5}, {"A2", "2025/03/01", 0}, {"A3", "soon", 2}};
// A2 goes ahead of A1 by date, although it has no boxes. "soon" is not a date, so A3 sorts after
// the dated lots; it was third already and does not count as moved.
const Lots arrangedA = {{"A2", "2025/03/01", 0}, {"A1", "2026/06/01", 5}, {"A3", "soon", 2}};
// Covers a tie (B1 and B3), a missing date and a negative number of boxes in one drug.
const Lots lotsOfB = {
    {"B1", "2025/01/01", 1}, {"B2", "", -3}, {"B3", "2025/01/01", 4}, {"B4", "2024/12/31", 2}};
// B1 stays ahead of B3, which has the same date, so equal dates keep their order in the file. B2
// has no date and goes last. B3 ends in third place, where it began, so three of the four lots
// move.
const Lots arrangedB = {
    {"B4", "2024/12/31", 2}, {"B1", "2025/01/01", 1}, {"B3", "2025/01/01", 4}, {"B2", "", -3}};

// C has no lots, so each catalogue made here also holds a drug with nothing to arrange. With the
// lots above the totals are 3 drugs, 3 + 4 = 7 lots and 7 + 4 = 11 boxes, B2's -3 included; the
// ledger summaries below expect "3 7 11".
layout::Catalogue catalogueOf(const Lots& a, const Lots& b) {
    return {"label", {drugWith("A", a), drugWith("B", b), drugWith("C", {})}};
}

// GoogleTest makes a new fixture for each test, so tests do not share a folder. The cases looped
// over inside one test do share it, and have to put the file back themselves.
class Arrange : public testing::Test {
protected:
    void place(const std::string& bytes) const { writeFile(file(), bytes); }
    fs::path file() const { return folder / "pharmacy.cereal"; }
    // The command runs in the test's folder, which is why the expected messages name the file as
    // plain pharmacy.cereal.
    ProgramRun run(const std::vector<std::string>& arguments) const {
        return runCommand(PHARMACY_DB_PROGRAM, arguments, folder.path());
    }
    // A set, because a directory is listed in no particular order.
    std::set<std::string> files() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder.path())) {
            names.insert(entry.path().filename().string());
        }
        return names;
    }
    // The file as it is on disk: another inode or modification time is a rewrite.
    std::tuple<ino_t, long, long, std::string> version() const {
        struct stat status {};
        ::stat(file().c_str(), &status);
        // The contents alone would miss a rewrite that puts the same bytes back.
        return {status.st_ino, status.st_mtim.tv_sec, status.st_mtim.tv_nsec, readFile(file())};
    }

    TemporaryDirectory folder;
};

TEST_F(Arrange, PutsTheLotsInExpirationOrderThroughTheSave) {
    const struct {
        const char* label;
        std::vector<std::string> arguments;
        layout::Catalogue after;
        std::string err;
        // One entry for each lot that changes place, in order of the new places, which count from
        // 1. No boxes change, hence the 0 before the lot's own number of boxes. Arranging all
        // gives 2 entries for A and 3 for B, the "5 lots of 2 drugs" of the message.
        std::string arranged; // the ledger's arrange entries, in short (ledger_summary.h)
    } cases[] = {
        {"every drug",
         {"arrange"},
         catalogueOf(arrangedA, arrangedB),
         "Arranged 5 lots of 2 drugs\n",
         "pharmacy-db arrange A A2 0 0 place 2 -> 1\n"
         "pharmacy-db arrange A A1 0 5 place 1 -> 2\n"
         "pharmacy-db arrange B B4 0 2 place 4 -> 1\n"
         "pharmacy-db arrange B B1 0 1 place 1 -> 2\n"
         "pharmacy-db arrange B B2 0 -3 place 2 -> 4\n"},
        {"one drug",
         {"arrange", "B"},
         catalogueOf(lotsOfA, arrangedB),
         "Arranged 3 lots of 1 drug\n",
         "pharmacy-db arrange B B4 0 2 place 4 -> 1\n"
         "pharmacy-db arrange B B1 0 1 place 1 -> 2\n"
         "pharmacy-db arrange B B2 0 -3 place 2 -> 4\n"},
        {"another file",
         {"--file", "pharmacy.cereal", "arrange", "A"},
         catalogueOf(arrangedA, lotsOfB),
         "Arranged 2 lots of 1 drug\n",
         "pharmacy-db arrange A A2 0 0 place 2 -> 1\n"
         "pharmacy-db arrange A A1 0 5 place 1 -> 2\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The case before has arranged the file, so each one starts again from the unordered lots.
        place(layout::encode(catalogueOf(lotsOfA, lotsOfB)));
        const ProgramRun result = run(c.arguments);
        // The count of moved lots goes to the error stream; standard output carries only the
        // listing of a dry run.
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(result.exitStatus, 0);
        // Comparing the whole file also shows that the label, the drug without lots and a drug not
        // named in the arguments come through the save unchanged.
        EXPECT_EQ(readFile(file()), layout::encode(c.after));
        EXPECT_EQ(files(), (std::set<std::string>{"pharmacy.cereal", "pharmacy.cereal.lock",
                                                  "pharmacy.ledger"}));
        // Arranging moves no box: the totals stay those found.
        EXPECT_EQ(ledgerSummary(readFile(folder / "pharmacy.ledger"), readFile(file())),
                  "pharmacy-db opened - - 11 - - 3 7 11\n" + c.arranged +
                      "pharmacy-db save - - - - - 3 7 11\n");
        // A ledger left here would put this case's entries in front of the next one's summary, and
        // a lock file left here would hide whether the next run made its own.
        fs::remove(folder / "pharmacy.cereal.lock");
        fs::remove(folder / "pharmacy.ledger");
    }
}

// Nothing to move, a name no drug has, bytes after the catalogue: the file is
// not rewritten, and no lock file is made.
TEST_F(Arrange, LeavesTheFileUntouchedWhenItMovesNothingOrRefuses) {
    const layout::Catalogue inOrder = catalogueOf(arrangedA, arrangedB);
    const struct {
        const char* label;
        std::string bytes;
        std::vector<std::string> arguments;
        std::string out;
        std::string err;
        int status;
    } cases[] = {
        {"already in order", layout::encode(inOrder), {"arrange"}, "", "", 1},
        {"one lot and none",
         layout::encode(
             layout::Catalogue{"", {drugWith("A", {{"A1", "x", 1}}), drugWith("B", {})}}),
         {"arrange"},
         "",
         "",
         1},
        {"no drugs", layout::encode(layout::Catalogue{}), {"arrange"}, "", "", 1},
        {"the named drug in order",
         layout::encode(catalogueOf(arrangedA, lotsOfB)),
         {"arrange", "A"},
         "",
         "",
         1},
        {"a name no drug has",
         layout::encode(catalogueOf(lotsOfA, lotsOfB)),
         {"arrange", "a"},
         "",
         // The refusal, then the drugs that find would list for its words.
         "pharmacy-db: no drug named a\npharmacy-db: did you mean \"A\"?\n",
         1},
        {"a name with a trailing blank",
         layout::encode(catalogueOf(lotsOfA, lotsOfB)),
         {"arrange", "A "},
         "",
         "pharmacy-db: no drug named A \npharmacy-db: did you mean \"A\"?\n",
         1},
        {"bytes after the catalogue",
         layout::encode(catalogueOf(lotsOfA, lotsOfB)) + "xyz",
         {"arrange"},
         "",
         "pharmacy-db: pharmacy.cereal has 3 bytes after the catalogue, which a save would drop; "
         "nothing was written\n",
         2},
        {"one byte after it, dry run",
         layout::encode(catalogueOf(lotsOfA, lotsOfB)) + "!",
         {"arrange", "--dry-run"},
         "",
         "pharmacy-db: pharmacy.cereal has 1 byte after the catalogue, which a save would drop; "
         "nothing was written\n",
         2},
        {"dry run",
         layout::encode(catalogueOf(lotsOfA, lotsOfB)),
         {"arrange", "--dry-run", "--format", "csv"},
         "drug,lot,old_place,new_place\r\n"
         "A,A2,2,1\r\nA,A1,1,2\r\n"
         "B,B4,4,1\r\nB,B1,1,2\r\nB,B2,2,4\r\n",
         "",
         0},
        {"dry run of one drug",
         layout::encode(catalogueOf(lotsOfA, lotsOfB)),
         {"arrange", "A", "--dry-run"},
         "drug  lot  old_place  new_place\n"
         "A     A2           2          1\n"
         "A     A1           1          2\n",
         "",
         0},
        {"dry run, nothing to move",
         layout::encode(inOrder),
         {"arrange", "--dry-run", "--format", "jsonl"},
         "",
         "",
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        place(c.bytes);
        const auto before = version();
        const ProgramRun result = run(c.arguments);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(result.exitStatus, c.status);
        EXPECT_EQ(version(), before);
        EXPECT_EQ(files(), std::set<std::string>{"pharmacy.cereal"});
    }
}

// While a menu run has the file open (here this test, holding its mark),
// arrange writes at once; the run's next save merges onto the arranged file.
TEST_F(Arrange, WritesWhileAMenuRunHasTheFileOpen) {
    place(layout::encode(catalogueOf(lotsOfA, lotsOfB)));
    std::ostringstream messages;
    DatabaseFile menu(file().string(), "pharmacy", messages);
    Catalogue loaded;
    ASSERT_EQ(menu.load(loaded).outcome, LoadOutcome::loaded);

    const ProgramRun listed = run({"arrange", "B", "--dry-run", "--format", "csv"});
    EXPECT_EQ(listed.exitStatus, 0) << listed.err;
    EXPECT_EQ(listed.out, "drug,lot,old_place,new_place\r\nB,B4,4,1\r\nB,B1,1,2\r\n"
                          "B,B2,2,4\r\n");
    const ProgramRun arranged = run({"arrange", "B"});
    EXPECT_EQ(arranged.exitStatus, 0) << arranged.err;
    const std::string after = readFile(file());
    EXPECT_NE(after, layout::encode(catalogueOf(lotsOfA, lotsOfB)));
    ASSERT_TRUE(menu.save(loaded)); // nothing changed at the counter
    EXPECT_EQ(readFile(file()), after);
    EXPECT_EQ(messages.str(), "");
    loaded.leaveCatalogueToExit();
}

// Once arranged, the menu's sale takes the lot that expires first, and check
// finds no sale-order.
TEST_F(Arrange, ThenTheMenuSellsFirstExpiredFirstOut) {
    // Dates this far ahead keep both lots unexpired on the day the test runs. The later one stands
    // first, which is the order check complains of.
    place(layout::encode(layout::Catalogue{
        "", {drugWith("A", {{"late", "2099/01/01", 5}, {"early", "2098/01/01", 5}})}}));
    const ProgramRun before = run({"check"});
    EXPECT_EQ(before.out, "code        drug  lot   detail\n"
                          "sale-order  A     late  lot late (2099/01/01) is sold before lot early "
                          "(2098/01/01)\n");
    ASSERT_EQ(run({"arrange"}).exitStatus, 0);
    EXPECT_EQ(run({"check"}).exitStatus, 0);
    // Loads the file, sells 3 boxes of A, saves and leaves.
    const ProgramRun sale = runProgram(folder.path(), "y\n8\nA\n3\n9\n11\n");
    EXPECT_EQ(sale.exitStatus, 0) << sale.err;
    // The sale comes out of "early", now first: 5 - 3 leaves 2, and "late" keeps its 5.
    EXPECT_EQ(readFile(file()),
              layout::encode(layout::Catalogue{
                  "", {drugWith("A", {{"early", "2098/01/01", 2}, {"late", "2099/01/01", 5}})}}));
}

} // namespace
