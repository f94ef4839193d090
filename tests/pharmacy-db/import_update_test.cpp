// pharmacy-db import drugs --update run as a user runs it, in a fresh folder:
// both output streams, the exit status, the file and its ledger, byte for
// byte; and a menu run open across it, whose later save keeps it.
#include "file_layout.h"
#include "ledger_summary.h"
#include "run_program.h"
#include "save_files.h"
#include "store/catalogue.h"
#include "store/database_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::string header = "name,form,composition,indications,administration,"
                           "contraindications,laboratory,laboratory_address,authorisation,"
                           "first_authorisation,renewal\n";

// The cells of twoDrugs' Aspirin and Ibuprofen, as export drugs writes them.
using Cells = std::vector<std::string>;
const Cells aspirinCells = {"Aspirin",    "tablet",        "acetylsalicylic acid=500",
                            "pain",       "oral",          "ulcer; asthma",
                            "Lab A",      "1 Main Street", "1234",
                            "2020/01/01", "2025/01/01"};
const Cells ibuprofenCells = {"Ibuprofen", "capsule",       "",  "fever", "", "",
                              "Lab B",     "2 High Street", "0", "",      ""};

std::string rowOf(const Cells& cells) {
    std::string row;
    for (const std::string& cell : cells) {
        row += (row.empty() ? "" : ",") +
               (cell.find(',') != std::string::npos ? '"' + cell + '"' : cell);
    }
    return row + "\n";
}

std::string lotsOf(const layout::Description& drug) {
    std::string bytes;
    for (const layout::Lot& lot : drug.lots) {
        bytes += layout::encode(lot);
    }
    return bytes;
}

class ImportUpdate : public testing::Test {
protected:
    void SetUp() override { writeFile(file(), layout::encode(layout::twoDrugs())); }
    fs::path file() const { return folder / "pharmacy.cereal"; }
    ProgramRun run(const std::vector<std::string>& arguments) const {
        return runCommand(PHARMACY_DB_PROGRAM, arguments, folder.path());
    }
    ProgramRun update(const std::string& csv, std::vector<std::string> more = {}) const {
        writeFile(folder / "drugs.csv", header + csv);
        std::vector<std::string> arguments{"import", "drugs", "--update", "drugs.csv"};
        arguments.insert(arguments.end(), more.begin(), more.end());
        return run(arguments);
    }
    std::set<std::string> files() const { return entriesOf(folder.path()); }
    std::string ledger() const {
        return ledgerSummary(readFile(folder / "pharmacy.ledger"), readFile(file()));
    }

    TemporaryDirectory folder;
};

// Each field changed alone is that field replaced, and named on the edit's
// entry; the lots stay byte for byte, the other drug untouched.
TEST_F(ImportUpdate, EachFieldChangedAloneIsCorrectedAndNamed) {
    using Change = std::function<void(layout::Description&)>;
    const struct {
        std::size_t column;
        std::string cell;
        Change change;
    } cases[] = {
        {1, "capsule", [](layout::Description& d) { d.form = "capsule"; }},
        {2, "acetylsalicylic acid=250; starch=3",
         [](layout::Description& d) {
             d.composition = {{"acetylsalicylic acid", 250}, {"starch", 3}};
         }},
        {3, "fever", [](layout::Description& d) { d.indications = "fever"; }},
        {4, "oral; rectal",
         [](layout::Description& d) {
             d.administration = {"oral", "rectal"};
         }},
        {5, "ulcer", [](layout::Description& d) { d.contraindication = {"ulcer"}; }},
        {6, "Lab C", [](layout::Description& d) { d.laboratory.name = "Lab C"; }},
        {7, "3 Low Road", [](layout::Description& d) { d.laboratory.address = "3 Low Road"; }},
        {8, "99", [](layout::Description& d) { d.autorisationNumber = 99; }},
        {9, "2021/01/01", [](layout::Description& d) { d.firstAutorisation = "2021/01/01"; }},
        {10, "2026/01/01", [](layout::Description& d) { d.renewAutorisation = "2026/01/01"; }},
    };
    const std::vector<std::string> names = {"name",           "form",
                                            "composition",    "indications",
                                            "administration", "contraindications",
                                            "laboratory",     "laboratory_address",
                                            "authorisation",  "first_authorisation",
                                            "renewal"};
    for (const auto& c : cases) {
        const std::string& field = names[c.column];
        SCOPED_TRACE(field);
        SetUp();
        Cells cells = aspirinCells;
        cells[c.column] = c.cell;
        const ProgramRun result = update(rowOf(cells) + rowOf(ibuprofenCells));
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "Updated 1 drug, added 0 (1 unchanged)\n");
        EXPECT_EQ(result.exitStatus, 0);
        layout::Catalogue expected = layout::twoDrugs();
        c.change(expected.drugs.front());
        const std::string bytes = readFile(file());
        EXPECT_EQ(bytes, layout::encode(expected));
        // The lots, encoded, as they were: the bytes above end with them.
        const std::string lots = lotsOf(layout::twoDrugs().drugs.front());
        const std::string ibuprofen = layout::encode(expected.drugs.back());
        ASSERT_GE(bytes.size(), lots.size() + ibuprofen.size());
        EXPECT_NE(bytes.find(lots), std::string::npos);
        EXPECT_EQ(ledger(), "pharmacy-db opened - - 8 - - 2 2 8\n"
                            "pharmacy-db edit-drug Aspirin - 0 - " +
                                field +
                                "\n"
                                "pharmacy-db save - - - - - 2 2 8\n");
        fs::remove(folder / "pharmacy.ledger");
    }
}

// A dry run lists what each row would do, in file order, and writes
// nothing; the run itself makes one entry a description corrected or added.
TEST_F(ImportUpdate, ListsAndAppliesCorrectionsAndAdditionsTogether) {
    Cells ibuprofen = ibuprofenCells;
    ibuprofen[1] = "syrup";
    ibuprofen[3] = "fever; pain";
    const std::string csv = rowOf(ibuprofen) + "New,,,,,,,,7,,\n" + rowOf(aspirinCells);
    const std::string before = readFile(file());

    const ProgramRun dry = update(csv, {"--dry-run"});
    EXPECT_EQ(dry.out, "Ibuprofen: form, indications\nNew: added\nAspirin: unchanged\n");
    EXPECT_EQ(dry.err, "Updated 1 drug, added 1 (1 unchanged)\n");
    EXPECT_EQ(dry.exitStatus, 0);
    EXPECT_EQ(readFile(file()), before);
    EXPECT_EQ(files(), (std::set<std::string>{"drugs.csv", "pharmacy.cereal"}));

    const ProgramRun result = update(csv);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "Updated 1 drug, added 1 (1 unchanged)\n");
    EXPECT_EQ(result.exitStatus, 0);
    layout::Catalogue expected = layout::twoDrugs();
    expected.drugs.back().form = "syrup";
    expected.drugs.back().indications = "fever; pain";
    layout::Description added;
    added.name = "New";
    added.autorisationNumber = 7;
    expected.drugs.push_back(added);
    EXPECT_EQ(readFile(file()), layout::encode(expected));
    EXPECT_EQ(ledger(), "pharmacy-db opened - - 8 - - 2 2 8\n"
                        "pharmacy-db edit-drug Ibuprofen - 0 - form, indications\n"
                        "pharmacy-db add-drug New - 0 - drugs.csv:3\n"
                        "pharmacy-db save - - - - - 3 2 8\n");
    // The ledger's readers know the entry: it moves no box and breaks no balance.
    const ProgramRun checked = run({"check", "--ledger", "--format", "csv"});
    EXPECT_EQ(checked.out.find("ledger-"), std::string::npos) << checked.out;
    EXPECT_EQ(checked.err, "");
    const ProgramRun edits = run({"ledger", "--drug", "Ibuprofen", "--format", "csv"});
    EXPECT_NE(edits.out.find(",edit-drug,Ibuprofen,,0,,\"form, indications\"\r\n"),
              std::string::npos)
        << edits.out;
}

// Rows that change nothing, a refused combination, a name twice, a header
// short of a column: nothing is written, no entry made.
TEST_F(ImportUpdate, WritesNothingWhenNothingChangesOrTheImportIsRefused) {
    const struct {
        const char* label;
        std::string csv;
        std::vector<std::string> more;
        std::string err;
        int status;
    } cases[] = {
        {"every row as held",
         rowOf(aspirinCells) + rowOf(ibuprofenCells),
         {},
         "Updated 0 drugs, added 0 (2 unchanged)\n",
         1},
        {"the same as a dry run",
         rowOf(aspirinCells),
         {"--dry-run"},
         "Updated 0 drugs, added 0 (1 unchanged)\n",
         1},
        {"with --skip-existing",
         rowOf(aspirinCells),
         {"--skip-existing"},
         "pharmacy-db: --skip-existing excludes --update\n"
         "Run 'pharmacy-db --help' for more information.\n",
         2},
        {"a held name twice",
         rowOf(aspirinCells) + rowOf(aspirinCells),
         {},
         "pharmacy-db: drugs.csv:3: the name is repeated in the file (line 2)\n"
         "pharmacy-db: 1 bad row; nothing was written\n",
         2},
    };
    const std::string before = readFile(file());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const ProgramRun result = update(c.csv, c.more);
        EXPECT_EQ(result.out,
                  c.label == std::string("the same as a dry run") ? "Aspirin: unchanged\n" : "");
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(result.exitStatus, c.status);
        EXPECT_EQ(readFile(file()), before);
        // As import drugs without --update: the save's lock file, no ledger.
        EXPECT_FALSE(files().contains("pharmacy.ledger"));
    }
    // A header without every column is refused as without --update.
    writeFile(folder / "short.csv", "name,form\nAspirin,capsule\n");
    const ProgramRun plain = run({"import", "drugs", "short.csv"});
    const ProgramRun updating = run({"import", "drugs", "--update", "short.csv"});
    EXPECT_EQ(plain.exitStatus, 2);
    EXPECT_NE(plain.err, "");
    EXPECT_EQ(updating.err, plain.err);
    EXPECT_EQ(updating.exitStatus, 2);
    EXPECT_EQ(readFile(file()), before);
}

// A menu run that read the file before the update, sold from the drug
// corrected, and saves after it: its save merges its sale onto the file as
// the update left it, which keeps the correction and the lots' boxes sold.
TEST_F(ImportUpdate, AMenuRunThatSavesAfterTheUpdateKeepsIt) {
    std::ostringstream told;
    DatabaseFile counter(file().string(), "pharmacy", told);
    Catalogue mine;
    counter.load(mine);
    constexpr std::chrono::year_month_day saleDay{std::chrono::year{2025}, std::chrono::March,
                                                  std::chrono::day{10}};
    mine.takeBoxes(*mine.findDescription("Aspirin"), 4, saleDay);

    Cells aspirin = aspirinCells;
    aspirin[1] = "capsule";
    const ProgramRun result = update(rowOf(aspirin));
    ASSERT_EQ(result.exitStatus, 0) << result.err;

    ASSERT_TRUE(counter.save(mine)) << told.str();
    layout::Catalogue expected = layout::twoDrugs();
    expected.drugs.front().form = "capsule";
    expected.drugs.front().lots.front().lotSize = 6;
    EXPECT_EQ(readFile(file()), layout::encode(expected));
    EXPECT_EQ(mine.findDescription("Aspirin")->getForm(), "capsule");
    const std::string summary = ledger();
    EXPECT_NE(summary.find("pharmacy-db edit-drug Aspirin - 0 - form\n"), std::string::npos)
        << summary;
    EXPECT_NE(summary.find("pharmacy sell Aspirin L1 -4 6 -\n"), std::string::npos) << summary;
}

} // namespace
