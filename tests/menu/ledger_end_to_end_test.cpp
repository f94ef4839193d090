// The stock ledger as a user's runs leave it: the menu's changes and saves
// recorded beside the database file, read back by pharmacy-db, byte for
// byte, with the build's seam fixing the clock, the user and the process id.
#include "expected_output.h"
#include "file_layout.h"
#include "ledger_summary.h"
#include "run_program.h"
#include "save_files.h"
#include "store/catalogue.h"
#include "store/database_file.h"
#include "store/ledger.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::string database = "pharmacy.cereal";
const std::string ledgerName = "pharmacy.ledger";

// 2026-03-01 09:00:00 UTC, shown at +01:00, for the test builds of the
// programs, whose ledger clock and actor the environment sets, and the
// menu's today: the day of its sales.
RunOptions seam(const std::string& user = "ana", const std::string& pid = "4242") {
    RunOptions options;
    options.program = PHARMACY_TEST_CLOCKS_PROGRAM;
    options.environment = {{"TZ", "ABC-1"},
                           {"PHARMACY_LEDGER_CLOCK", "1772355600"},
                           {"PHARMACY_LEDGER_USER", user},
                           {"PHARMACY_LEDGER_PID", pid},
                           {"PHARMACY_TEST_TODAY", "2026/03/01"}};
    return options;
}

// The ledger of these entries (each from "operation" on) as the seam's run
// writes them, every line chained to the one before.
std::string chained(const std::vector<std::string>& entries, std::string prev = sha256Hex("")) {
    std::string bytes;
    for (const std::string& entry : entries) {
        const std::string line = R"({"prev":")" + prev +
                                 R"(","time":"2026-03-01T10:00:00+01:00","user":"ana",)"
                                 R"("program":"pharmacy","pid":4242,)" +
                                 entry + "}\n";
        prev = sha256Hex(line);
        bytes += line;
    }
    return bytes;
}

const std::string codeineEntry =
    "1\nCodeine\ntablet\nq\npain\noral\nnone\nLab\n1 Street\n7\n2000/01/01\n2020/01/01\n";

layout::Description codeine() {
    layout::Description description;
    description.name = "Codeine";
    description.form = "tablet";
    description.indications = "pain";
    description.administration = {"oral"};
    description.contraindication = {"none"};
    description.laboratory = {"Lab", "1 Street"};
    description.autorisationNumber = 7;
    description.firstAutorisation = "2000/01/01";
    description.renewAutorisation = "2020/01/01";
    return description;
}

class LedgerRuns : public testing::Test {
protected:
    ProgramRun runMenu(const std::string& input, const RunOptions& options = seam()) {
        return runProgram(folder.path(), input, options);
    }
    ProgramRun databaseTool(const std::vector<std::string>& arguments) {
        return runCommand(PHARMACY_DB_TEST_CLOCKS_PROGRAM, arguments, folder.path(), seam());
    }
    std::string ledger() const { return readFile(folder / ledgerName); }
    std::string summary() const { return ledgerSummary(ledger(), readFile(folder / database)); }

    TemporaryDirectory folder;
};

// Every kind of change, in one session, then its save: the ledger's bytes,
// pharmacy-db's listing of them, and a check that finds nothing.
TEST_F(LedgerRuns, ASessionOfEveryChangeKindIsRecordedAsItWasSaved) {
    writeFile(folder / database, layout::encode(layout::twoDrugs()));
    const std::string input = "y\n" + codeineEntry +
                              "5\nCodeine\nC1\n2024/01/01\n2097/01/01\n6\n"
                              "5\nCodeine\nC2\n2024/02/01\n2097/02/01\n4\n"
                              "8\nCodeine\n8\n"   // C1 emptied, 2 boxes from C2
                              "8\nIbuprofen\n3\n" // no lots
                              "8\nCodeine\n5\n"   // C2 emptied, 3 short
                              "8\nCodeine\n0\n"   // nothing
                              "8\nMorphine\n4\n"  // no such drug
                              "7\nAspirin\nL1\n"  // 10 boxes
                              "6\nAspirin\n"      // with L2 of -2 boxes
                              "9\n11\n";
    const ProgramRun run = runMenu(input);
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(run.err, "");
    layout::Catalogue saved = layout::twoDrugs();
    saved.drugs.front() = codeine();
    ASSERT_EQ(readFile(folder / database), layout::encode(saved));

    const std::string fileHash = sha256Hex(layout::encode(saved));
    EXPECT_EQ(
        ledger(),
        chained({
            R"("operation":"opened","drug":null,"lot":null,"boxes":8,"left":null,"detail":null,)"
            R"("descriptions":2,"lots":2,"total_boxes":8)",
            R"("operation":"add-drug","drug":"Codeine","lot":null,"boxes":0,"left":null,"detail":null)",
            R"("operation":"add-lot","drug":"Codeine","lot":"C1","boxes":6,"left":6,"detail":null)",
            R"("operation":"add-lot","drug":"Codeine","lot":"C2","boxes":4,"left":4,"detail":null)",
            R"("operation":"sell","drug":"Codeine","lot":"C1","boxes":-6,"left":0,"detail":"emptied")",
            R"("operation":"sell","drug":"Codeine","lot":"C2","boxes":-2,"left":2,"detail":null)",
            R"("operation":"sell","drug":"Ibuprofen","lot":null,"boxes":0,"left":null,"detail":"short 3")",
            R"("operation":"sell","drug":"Codeine","lot":"C2","boxes":-2,"left":0,"detail":"emptied")",
            R"("operation":"sell","drug":"Codeine","lot":null,"boxes":0,"left":null,"detail":"short 3")",
            R"("operation":"remove-lot","drug":"Aspirin","lot":"L1","boxes":-10,"left":0,"detail":null)",
            R"("operation":"remove-lot","drug":"Aspirin","lot":"L2","boxes":2,"left":0,"detail":null)",
            R"("operation":"remove-drug","drug":"Aspirin","lot":null,"boxes":0,"left":null,"detail":"lots 1")",
            R"("operation":"save","drug":null,"lot":null,"boxes":null,"left":null,"detail":null,)"
            R"("sha256":")" +
                fileHash + R"(","descriptions":2,"lots":0,"total_boxes":0)",
        }));

    const ProgramRun listing = databaseTool({"ledger", "--format", "csv"});
    EXPECT_EQ(listing.err, "");
    EXPECT_EQ(listing.exitStatus, 0);
    const std::string stamp = "2026-03-01T10:00:00+01:00,ana,pharmacy,4242,";
    EXPECT_EQ(
        listing.out,
        "time,user,program,pid,operation,drug,lot,boxes,left,detail\r\n" + stamp +
            "opened,,,8,,descriptions=2 lots=2 boxes=8\r\n" + stamp + "add-drug,Codeine,,0,,\r\n" +
            stamp + "add-lot,Codeine,C1,6,6,\r\n" + stamp + "add-lot,Codeine,C2,4,4,\r\n" + stamp +
            "sell,Codeine,C1,-6,0,emptied\r\n" + stamp + "sell,Codeine,C2,-2,2,\r\n" + stamp +
            "sell,Ibuprofen,,0,,short 3\r\n" + stamp + "sell,Codeine,C2,-2,0,emptied\r\n" + stamp +
            "sell,Codeine,,0,,short 3\r\n" + stamp + "remove-lot,Aspirin,L1,-10,0,\r\n" + stamp +
            "remove-lot,Aspirin,L2,2,0,\r\n" + stamp + "remove-drug,Aspirin,,0,,lots 1\r\n" +
            stamp + "save,,,,,sha256=" + fileHash + " descriptions=2 lots=0 boxes=0\r\n");
    const ProgramRun head = databaseTool({"ledger", "--head"});
    const std::string bytes = ledger();
    EXPECT_EQ(head.out, sha256Hex(bytes.substr(bytes.rfind('\n', bytes.size() - 2) + 1)) + "\n");
    const ProgramRun check = databaseTool({"check", "--ledger", "--format", "csv"});
    EXPECT_EQ(check.err, "");
    EXPECT_EQ(check.exitStatus, 0) << check.out;
}

// Changes that never reach the file are never recorded: a run that quits
// without saving, and one whose save fails, leave the ledger as it was, or
// make none.
TEST_F(LedgerRuns, ChangesThatNeverReachTheFileAreNotRecorded) {
    const std::string previous = layout::encode(layout::twoDrugs());
    // The file size limit stops the catalogue's write part way through a
    // name longer than the limit.
    const rlim_t limit = previous.size() + 10;
    const std::string failingSave = "y\n6\nAspirin\n1\n" + std::string(limit, 'n') +
                                    codeineEntry.substr(codeineEntry.find("\ntablet")) + "9\n11\n";
    const struct {
        const char* name;
        bool ledgerBefore;
        bool saveFails;
    } cases[] = {
        {"quit without saving, no ledger", false, false},
        {"quit without saving, a ledger", true, false},
        {"a failed save, no ledger", false, true},
        {"a failed save, a ledger", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryDirectory work;
        writeFile(work / database, previous);
        std::string ledgerBytes;
        if (c.ledgerBefore) {
            ASSERT_EQ(runProgram(work.path(), "y\n9\n11\n", seam()).exitStatus, 0);
            ledgerBytes = readFile(work / ledgerName);
        }
        RunOptions options = seam();
        // The limit binds the files the program writes, not the device its menu goes to.
        const int nowhere = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        ASSERT_GE(nowhere, 0);
        if (c.saveFails) {
            options.fileSizeLimit = limit;
            options.outputDescriptor = nowhere;
        }
        const ProgramRun run =
            runProgram(work.path(), c.saveFails ? failingSave : "y\n6\nAspirin\n11\n", options);
        ::close(nowhere);
        EXPECT_EQ(run.exitStatus, 0);
        if (c.saveFails) {
            EXPECT_NE(run.err.find(database + " was not saved (File too large)"), std::string::npos)
                << run.err;
        } else {
            EXPECT_EQ(run.err, "");
        }
        EXPECT_EQ(readFile(work / database), previous);
        EXPECT_EQ(fs::exists(work / ledgerName), c.ledgerBefore);
        if (c.ledgerBefore) {
            EXPECT_EQ(readFile(work / ledgerName), ledgerBytes);
        }
    }
}

// A ledger that exists but cannot be opened fails the save, with one line;
// the file is unchanged and the session goes on with its changes: after the
// failed choice 10 the menu is back, and the listing shows the removal.
TEST_F(LedgerRuns, ALedgerThatCannotBeOpenedFailsTheSaveAndKeepsTheSession) {
    const std::string previous = layout::encode(layout::twoDrugs());
    writeFile(folder / database, previous);
    fs::create_directory(folder / ledgerName);
    fs::create_directory(folder / "out_of_stock");
    const ProgramRun run = runMenu("y\n6\nIbuprofen\n10\n3\nIbuprofen\n11\n");
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.err, database + " was not saved (its ledger " + ledgerName +
                           " cannot be opened: Is a directory); the previous file is unchanged\n");
    EXPECT_EQ(readFile(folder / database), previous);
    EXPECT_TRUE(run.out.ends_with(reportWritten + menu + "Please enter the drug name\n" +
                                  "This drug name does not exist\n" + menu + closing))
        << run.out;
    EXPECT_TRUE(fs::is_empty(folder / ledgerName));
}

// Runs that save in turn extend one chain; a run's save over a file it did
// not read names the backup it kept; pharmacy-db check finds the chain whole
// and the file the last save wrote, and in that save's counts the work it
// replaced.
TEST_F(LedgerRuns, RunsSavingInTurnGiveOneChain) {
    ASSERT_EQ(runMenu("n\n" + codeineEntry + "9\n11\n", seam("ana", "1")).exitStatus, 0);
    ASSERT_EQ(runMenu("y\n5\nCodeine\nC1\n2024/01/01\n2097/01/01\n6\n9\n11\n", seam("bob", "2"))
                  .exitStatus,
              0);
    // The third run does not read the file: it is told so, and its save keeps
    // the file as a backup and records what it replaced.
    const ProgramRun third = runMenu("n\n9\n11\n", seam("cy", "3"));
    ASSERT_EQ(third.exitStatus, 0);
    const std::string told = notReadNotice + "The previous pharmacy.cereal is kept as ";
    ASSERT_TRUE(third.err.starts_with(told)) << third.err;
    const std::string backup = third.err.substr(told.size(), third.err.size() - told.size() - 1);

    EXPECT_EQ(summary(), "pharmacy opened - - 0 - - 0 0 0\n"
                         "pharmacy add-drug Codeine - 0 - -\n"
                         "pharmacy save - - - - - 1 0 0\n"
                         "pharmacy add-lot Codeine C1 6 6 -\n"
                         "pharmacy save - - - - - 1 1 6\n"
                         "pharmacy replaced - - -6 - - 1 1 6\n"
                         "pharmacy save - - - - backup " +
                             backup + " 0 0 0\n");
    std::vector<std::string> whoAndPid;
    const std::string bytes = ledger();
    for (std::size_t at = 0; at < bytes.size(); at = bytes.find('\n', at) + 1) {
        const nlohmann::json entry =
            nlohmann::json::parse(bytes.substr(at, bytes.find('\n', at) - at));
        whoAndPid.push_back(entry["user"].get<std::string>() + " " + entry["pid"].dump());
    }
    EXPECT_EQ(whoAndPid, (std::vector<std::string>{"ana 1", "ana 1", "ana 1", "bob 2", "bob 2",
                                                   "cy 3", "cy 3"}));
    // The replaced entry starts the count again: no gap at the third save.
    const ProgramRun check = databaseTool({"check", "--ledger"});
    EXPECT_EQ(check.exitStatus, 0) << check.out << check.err;
}

// A name that is a link to a database file not made yet: the first save makes
// the file through the link, and its lock file and ledger beside the file,
// where a run that names the file itself finds them.
TEST_F(LedgerRuns, ALinkToAFileNotMadeYetHasItsLedgerBesideTheFile) {
    fs::create_directories(folder / "counter" / "out_of_stock");
    fs::create_directories(folder / "data" / "out_of_stock");
    fs::create_symlink("../data/pharmacy.cereal", folder / "counter" / database);
    ASSERT_EQ(runProgram(folder / "counter", "n\n" + codeineEntry + "9\n11\n", seam()).exitStatus,
              0);
    EXPECT_EQ(entriesOf(folder / "counter"), (std::set<std::string>{"out_of_stock", database}));
    ASSERT_EQ(runProgram(folder / "data", "y\n6\nCodeine\n9\n11\n", seam()).exitStatus, 0);
    EXPECT_EQ(
        ledgerSummary(readFile(folder / "data" / ledgerName), readFile(folder / "data" / database)),
        "pharmacy opened - - 0 - - 0 0 0\n"
        "pharmacy add-drug Codeine - 0 - -\n"
        "pharmacy save - - - - - 1 0 0\n"
        "pharmacy remove-drug Codeine - 0 - lots 0\n"
        "pharmacy save - - - - - 0 0 0\n");
}

// Over random sessions of every change, saved now and then, the boxes of the
// entries up to each save add up to the total boxes that save recorded, and
// the last save's totals are those of the file.
TEST_F(LedgerRuns, EntriesBoxesAddUpToTheTotalOfEachSave) {
    const std::vector<std::string> names = {"Aspirin", "Codeine", "Ibuprofen"};
    for (unsigned seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        TemporaryDirectory work;
        std::mt19937 random(seed);
        std::set<std::string> described;
        const auto pick = [&random](int low, int high) {
            return std::uniform_int_distribution<int>(low, high)(random);
        };
        for (int run = 0; run < 2; ++run) {
            std::string input = run == 0 ? "n\n" : "y\n";
            for (int step = 0; step < 30; ++step) {
                const std::string name = names[static_cast<std::size_t>(pick(0, 2))];
                const std::string lot = "L" + std::to_string(pick(1, 4));
                switch (pick(0, 6)) {
                case 0:
                    input += "1\n" + name + codeineEntry.substr(codeineEntry.find("\ntablet"));
                    described.insert(name);
                    break;
                case 1:
                case 2:
                    // The lot's prompts come only for a drug that exists.
                    if (!described.contains(name)) {
                        input += "5\n" + name + "\n";
                        break;
                    }
                    input += "5\n" + name + "\n" + lot + "\n2024/01/01\n2097/01/01\n" +
                             std::to_string(pick(-3, 20)) + "\n";
                    break;
                case 3:
                    input += "8\n" + name + "\n" + std::to_string(pick(-2, 30)) + "\n";
                    break;
                case 4:
                    input += "7\n" + name + "\n" + lot + "\n";
                    break;
                case 5:
                    if (pick(0, 3) == 0) {
                        input += "6\n" + name + "\n";
                        described.erase(name);
                    } else {
                        input += "0\n";
                    }
                    break;
                default:
                    input += "9\n";
                }
            }
            const ProgramRun ran = runProgram(work.path(), input + "9\n11\n", seam());
            ASSERT_EQ(ran.exitStatus, 0) << ran.err;
        }
        const std::string ledgerBytes = readFile(work / ledgerName);
        std::int64_t boxes = 0;
        std::size_t saves = 0;
        nlohmann::json last;
        for (std::size_t at = 0; at < ledgerBytes.size();) {
            const std::size_t end = ledgerBytes.find('\n', at);
            const nlohmann::json entry = nlohmann::json::parse(ledgerBytes.substr(at, end - at));
            at = end + 1;
            if (entry["operation"] == "save") {
                ++saves;
                EXPECT_EQ(boxes, entry["total_boxes"].get<std::int64_t>()) << "save " << saves;
                last = entry;
            } else {
                boxes += entry["boxes"].get<std::int64_t>();
            }
        }
        ASSERT_GE(saves, 2U);
        Catalogue pharmacy;
        loadDatabase(pharmacy, (work / database).string());
        const CatalogueTotals file = totalsOf(pharmacy);
        EXPECT_EQ(last["descriptions"].get<std::int64_t>(), file.descriptions);
        EXPECT_EQ(last["lots"].get<std::int64_t>(), file.lots);
        EXPECT_EQ(last["total_boxes"].get<std::int64_t>(), file.boxes);
        EXPECT_EQ(last["sha256"], sha256Hex(readFile(work / database)));
    }
}

} // namespace
