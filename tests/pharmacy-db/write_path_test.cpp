// The write commands' one path, run as a user runs them: a file missing or
// holding bytes after the catalogue, met by receive, import drugs and
// arrange, with and without --dry-run. Each refuses in its own words and
// writes nothing, but import drugs, which starts a file where there is none.
#include "file_layout.h"
#include "run_program.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::string lots = "drug,lot,manufacture,expiration,boxes\r\n"
                         "Aspirin,L3,2024/01/01,2027/01/01,5\r\n";
const std::string drugs = "name,form,composition,indications,administration,contraindications,"
                          "laboratory,laboratory_address,authorisation,first_authorisation,"
                          "renewal\r\n"
                          "Paracetamol,tablet,,,,,Lab C,,7,,\r\n";

std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

TEST(WritePath, EachWriteCommandRefusesAFileASaveWouldCutInItsOwnWords) {
    const std::string whole = layout::encode(layout::twoDrugs());
    const std::string asPrefix = "pharmacy-db: pharmacy.cereal: ";
    const std::string asSubject = "pharmacy-db: pharmacy.cereal has ";
    const std::string dropped = " after the catalogue, which a save would drop; nothing was "
                                "written\n";
    const struct {
        std::vector<std::string> arguments;
        std::string opening; // how the command names the file
    } commands[] = {
        {{"receive", "lots.csv"}, asPrefix},
        {{"receive", "lots.csv", "--dry-run"}, asPrefix},
        {{"import", "drugs", "drugs.csv"}, asPrefix},
        {{"import", "drugs", "drugs.csv", "--dry-run"}, asPrefix},
        {{"arrange"}, asSubject},
        {{"arrange", "--dry-run"}, asSubject},
        {{"import", "drugs", "drugs.csv", "--update"}, asPrefix},
        {{"remove", "L1", "--reason", "recall"}, asSubject},
        {{"remove", "L1", "--reason", "recall", "--dry-run"}, asSubject},
    };
    for (const auto& command : commands) {
        for (const auto& [trailing, bytes] : {std::pair("!", "1 byte"), {"xyz", "3 bytes"}}) {
            SCOPED_TRACE(testing::PrintToString(command.arguments) + " " + bytes);
            TemporaryDirectory folder;
            writeFile(folder / "lots.csv", lots);
            writeFile(folder / "drugs.csv", drugs);
            writeFile(folder / "pharmacy.cereal", whole + trailing);
            const std::set<std::string> before = namesIn(folder.path());
            const ProgramRun run =
                runCommand(PHARMACY_DB_PROGRAM, command.arguments, folder.path());
            EXPECT_EQ(run.out, "");
            EXPECT_EQ(run.err, command.opening + bytes + dropped);
            EXPECT_EQ(run.exitStatus, 2);
            EXPECT_EQ(readFile(folder / "pharmacy.cereal"), whole + trailing);
            // The save takes its lock before it loads: only its lock file may be new.
            std::set<std::string> after = namesIn(folder.path());
            after.erase("pharmacy.cereal.lock");
            EXPECT_EQ(after, before);
        }
    }
}

TEST(WritePath, AMissingFileIsRefusedButImportDrugsStartsOne) {
    const struct {
        std::vector<std::string> arguments;
        std::string out;
        std::string err;
        int status;
        bool started; // the file, and its ledger
    } commands[] = {
        {{"receive", "lots.csv"},
         "",
         "pharmacy-db: pharmacy.cereal: no such database file\n",
         2,
         false},
        {{"receive", "lots.csv", "--dry-run"},
         "",
         "pharmacy-db: pharmacy.cereal: no such database file\n",
         2,
         false},
        {{"arrange"}, "", "pharmacy-db: pharmacy.cereal: no such database file\n", 2, false},
        {{"arrange", "--dry-run"},
         "",
         "pharmacy-db: pharmacy.cereal: no such database file\n",
         2,
         false},
        {{"import", "drugs", "drugs.csv", "--dry-run", "--format", "csv"},
         "name,form,composition,indications,administration,contraindications,laboratory,"
         "laboratory_address,authorisation,first_authorisation,renewal,lots,boxes\r\n"
         "Paracetamol,tablet,,,,,Lab C,,7,,,0,0\r\n",
         "",
         0,
         false},
        {{"import", "drugs", "drugs.csv"},
         "",
         "Imported 1 drug (0 skipped) into pharmacy.cereal\n",
         0,
         true},
        {{"import", "drugs", "--update", "drugs.csv"},
         "",
         "Updated 0 drugs, added 1 (0 unchanged)\n",
         0,
         true},
        {{"remove", "L1", "--reason", "recall"},
         "",
         "pharmacy-db: pharmacy.cereal: no such database file\n",
         2,
         false},
        {{"remove", "L1", "--reason", "recall", "--dry-run"},
         "",
         "pharmacy-db: pharmacy.cereal: no such database file\n",
         2,
         false},
    };
    for (const auto& command : commands) {
        SCOPED_TRACE(testing::PrintToString(command.arguments));
        TemporaryDirectory folder;
        writeFile(folder / "lots.csv", lots);
        writeFile(folder / "drugs.csv", drugs);
        const ProgramRun run = runCommand(PHARMACY_DB_PROGRAM, command.arguments, folder.path());
        EXPECT_EQ(run.out, command.out);
        EXPECT_EQ(run.err, command.err);
        EXPECT_EQ(run.exitStatus, command.status);
        EXPECT_EQ(fs::exists(folder / "pharmacy.cereal"), command.started);
        EXPECT_EQ(fs::exists(folder / "pharmacy.ledger"), command.started);
    }
}

} // namespace
