// pharmacy-db remove run as a user runs it, in a fresh folder: both output
// streams, the exit status, the file after it and its ledger, byte for byte.
#include "file_layout.h"
#include "ledger_summary.h"
#include "run_program.h"
#include "save_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

layout::Description drugWith(const std::string& name, std::int32_t authorisation,
                             const std::vector<std::pair<std::string, int>>& lots) {
    layout::Description drug;
    drug.name = name;
    drug.laboratory = {"Lab " + name, "1 Street"};
    drug.autorisationNumber = authorisation;
    for (const auto& [id, boxes] : lots) {
        drug.lots.push_back(layout::lotOf(drug, id, "2020/01/01", "2030/01/01", boxes));
    }
    return drug;
}

// X1 under the first A, the second A and B; -X2 under B alone.
const layout::Description firstA = drugWith("A", 1, {{"Y", 2}, {"X1", 3}});
const layout::Description secondA = drugWith("A", 2, {{"X1", 5}});
const layout::Description drugB = drugWith("B", 3, {{"X1", 1}, {"-X2", 1}});

layout::Catalogue catalogueOf(std::vector<layout::Description> drugs) {
    return {"label", std::move(drugs)};
}

class Remove : public testing::Test {
protected:
    void SetUp() override {
        writeFile(file(), layout::encode(catalogueOf({firstA, secondA, drugB})));
    }
    fs::path file() const { return folder / "pharmacy.cereal"; }
    ProgramRun run(const std::vector<std::string>& arguments) const {
        return runCommand(PHARMACY_DB_PROGRAM, arguments, folder.path());
    }
    std::set<std::string> files() const { return entriesOf(folder.path()); }
    std::string ledger() const {
        return ledgerSummary(readFile(folder / "pharmacy.ledger"), readFile(file()));
    }

    TemporaryDirectory folder;
};

layout::Description without(layout::Description drug, const std::string& id) {
    std::erase_if(drug.lots, [&](const layout::Lot& lot) { return lot.id == id; });
    return drug;
}

TEST_F(Remove, TakesEveryLotOfTheIdWithItsReasonInTheLedger) {
    const struct {
        const char* label;
        std::vector<std::string> arguments;
        std::string err;
        layout::Catalogue after;
        std::string removed; // the ledger's remove-lot entries, in short
        std::string saved;   // the save's counts
        // check --ledger's findings after the fixture's name twice: the
        // ledger's balance is kept by name and id, and cannot tell the two
        // A's lots X1 apart.
        std::string ledgerFindings;
    } cases[] = {
        {"across drugs",
         {"remove", "X1", "--reason", "recall"},
         "Removed 3 lots (9 boxes) of X1: recall\n",
         catalogueOf({without(firstA, "X1"), without(secondA, "X1"), without(drugB, "X1")}),
         "pharmacy-db remove-lot A X1 -3 0 recall\n"
         "pharmacy-db remove-lot A X1 -5 0 recall\n"
         "pharmacy-db remove-lot B X1 -1 0 recall\n",
         "3 2 3",
         ""},
        {"the first drug of the name, with a note",
         {"remove", "X1", "--reason", "damaged", "--drug", "A", "--note", "dropped, 3 boxes"},
         "Removed 1 lot (3 boxes) of X1: damaged\n",
         catalogueOf({without(firstA, "X1"), secondA, drugB}),
         "pharmacy-db remove-lot A X1 -3 0 damaged: dropped, 3 boxes\n",
         "3 4 9",
         "ledger-balance,A,X1,\"line 2: the ledger leaves 0 boxes, the file holds 5\"\r\n"},
        {"an id that begins with -, after --, an empty note",
         {"remove", "--reason", "expired", "--note", "", "--", "-X2"},
         "Removed 1 lot (1 box) of -X2: expired\n",
         catalogueOf({firstA, secondA, without(drugB, "-X2")}),
         "pharmacy-db remove-lot B -X2 -1 0 expired\n",
         "3 4 11",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        SetUp();
        const ProgramRun result = run(c.arguments);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(result.exitStatus, 0);
        EXPECT_EQ(readFile(file()), layout::encode(c.after));
        EXPECT_EQ(ledger(), "pharmacy-db opened - - 12 - - 3 5 12\n" + c.removed +
                                "pharmacy-db save - - - - - " + c.saved + "\n");
        const ProgramRun checked = run({"check", "--ledger", "--format", "csv"});
        EXPECT_EQ(checked.out, "code,drug,lot,detail\r\n"
                               "duplicate-name,A,,same name as description 1\r\n" +
                                   c.ledgerFindings);
        fs::remove(folder / "pharmacy.ledger");
    }
}

// Each reason is taken, and is the detail of its entry as given.
TEST_F(Remove, EveryReasonIsTheDetailOfItsEntries) {
    for (const std::string reason : {"recall", "expired", "damaged", "returned", "lost", "other"}) {
        SCOPED_TRACE(reason);
        SetUp();
        const ProgramRun result = run({"remove", "Y", "--reason", reason});
        EXPECT_EQ(result.err, "Removed 1 lot (2 boxes) of Y: " + reason + "\n");
        EXPECT_EQ(result.exitStatus, 0);
        EXPECT_EQ(ledger(), "pharmacy-db opened - - 12 - - 3 5 12\n"
                            "pharmacy-db remove-lot A Y -2 0 " +
                                reason +
                                "\n"
                                "pharmacy-db save - - - - - 3 4 10\n");
        fs::remove(folder / "pharmacy.ledger");
    }
}

// A dry run lists the lots in lot's columns; nothing found, a name no drug
// has, a refused reason or note: nothing is written, not even a lock file.
TEST_F(Remove, WritesNothingForADryRunOrWhenItRemovesNothing) {
    const struct {
        const char* label;
        std::vector<std::string> arguments;
        std::string out;
        std::string err;
        int status;
    } cases[] = {
        {"a dry run",
         {"remove", "X1", "--reason", "recall", "--dry-run"},
         "drug  lot  manufacture  expiration  boxes  sale_order  laboratory  authorisation\n"
         "A     X1   2020/01/01   2030/01/01      3           2  Lab A                   1\n"
         "A     X1   2020/01/01   2030/01/01      5           1  Lab A                   2\n"
         "B     X1   2020/01/01   2030/01/01      1           1  Lab B                   3\n",
         "",
         0},
        {"a dry run as csv, one drug",
         {"remove", "X1", "--reason", "recall", "--drug", "B", "--dry-run", "--format", "csv"},
         "drug,lot,manufacture,expiration,boxes,sale_order,laboratory,authorisation\r\n"
         "B,X1,2020/01/01,2030/01/01,1,1,Lab B,3\r\n",
         "",
         0},
        {"no lot of that id, as lot says it", {"remove", "X9", "--reason", "lost"}, "", "", 1},
        {"none under that drug", {"remove", "Y", "--reason", "lost", "--drug", "B"}, "", "", 1},
        {"a dry run that finds none",
         {"remove", "X9", "--reason", "lost", "--dry-run"},
         "drug  lot  manufacture  expiration  boxes  sale_order  laboratory  authorisation\n",
         "",
         1},
        // A name refused is followed by the names find would list for it.
        {"no drug of that name",
         {"remove", "X1", "--reason", "recall", "--drug", "a"},
         "",
         "pharmacy-db: no drug named a\npharmacy-db: did you mean \"A\"?\n",
         1},
        {"no drug of that name, nor any like it",
         {"remove", "X1", "--reason", "recall", "--drug", "zz"},
         "",
         "pharmacy-db: no drug named zz\n",
         1},
        {"a reason not among those known",
         {"remove", "X1", "--reason", "stolen"},
         "",
         "pharmacy-db: --reason: stolen not in {recall,expired,damaged,returned,lost,other}\n"
         "Run 'pharmacy-db --help' for more information.\n",
         2},
        {"no reason",
         {"remove", "X1"},
         "",
         "pharmacy-db: --reason is required\nRun 'pharmacy-db --help' for more information.\n",
         2},
        {"a note with a control character",
         {"remove", "X1", "--reason", "other", "--note", "two\nlines"},
         "",
         "pharmacy-db: the note holds a control character\n",
         2},
    };
    const std::string before = readFile(file());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const ProgramRun result = run(c.arguments);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(result.exitStatus, c.status);
        EXPECT_EQ(readFile(file()), before);
        EXPECT_EQ(files(), std::set<std::string>{"pharmacy.cereal"});
    }
}

} // namespace
