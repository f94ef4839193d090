// receive and import drugs run as a user runs them, in a fresh folder: both
// output streams, the status and the files compared byte for byte.
#include "store/catalogue.h"
#include "store/database_file.h"
#include "store/ledger.h"

#include "file_layout.h"
#include "run_program.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <future>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Starts the real program as a child process and judges it by what it prints, its exit status and
// the bytes it leaves on disk. A test writes pharmacy.cereal and its CSV files, runs commands,
// then compares the database with layout::encode of a catalogue the test edits by hand. Runs
// within a test share the folder, so each starts from what the one before left and their order
// matters. The round-trip tests at the end do without the fixture: they send catalogues, some of
// them random, through export, import and receive between two folders of their own.
class ReceiveRun : public testing::Test {
protected:
    // The folder goes along with every run, so bare names such as good.csv are found there and
    // messages print them without a path that would change from run to run.
    ProgramRun run(const std::vector<std::string>& arguments) {
        return runCommand(PHARMACY_DB_PROGRAM, arguments, folder.path());
    }
    // Reads the file again at each call, so a comparison sees what the latest run left.
    std::string database() const { return readFile(folder / "pharmacy.cereal"); }

    // googletest builds a new fixture object for each test, so no database, lock or backup passes
    // from one test to the next.
    TemporaryDirectory folder;
};

const std::string lotHeader = "drug,lot,manufacture,expiration,boxes\r\n";
// The day the deliveries of the fixtures come in, before any of their lots expire.
const std::string deliveryDay = "2024/06/01";

TEST_F(ReceiveRun, ADeliveryGoesInWithASummaryAndAnyBadRowWritesNothing) {
    const std::string before = layout::encode(layout::twoDrugs());
    writeFile(folder / "pharmacy.cereal", before);
    writeFile(folder / "bad.csv", "\xEF\xBB\xBF" + lotHeader +
                                      "Aspirin,L3,2024/01/01,2027/01/01,5\r\n"
                                      "Nobody,L3,2024/01/01,2027/01/01,5\r\n"
                                      "Ibuprofen,L4,2024/01/01,2027/01/01,0\r\n"
                                      "Ibuprofen,\"L5\r\n");
    const ProgramRun bad = run({"receive", "bad.csv", "--today", deliveryDay});
    EXPECT_EQ(bad.out, "");
    EXPECT_EQ(bad.err, "pharmacy-db: bad.csv:3: no drug of that name\n"
                       "pharmacy-db: bad.csv:4: boxes is not a whole number from 1 to 2147483647\n"
                       "pharmacy-db: bad.csv:5: a quoted field is not closed\n"
                       "pharmacy-db: 3 bad rows; nothing was written\n");
    EXPECT_EQ(bad.exitStatus, 2);
    EXPECT_EQ(database(), before);

    writeFile(folder / "good.csv", lotHeader + "Aspirin,L3,2024/01/01,2025/01/01,5\r\n"
                                               "Ibuprofen,L4,2024/01/01,2027/01/01,7\r\n");
    // A dry run takes no lock: it makes no lock file.
    fs::remove(folder / "pharmacy.cereal.lock");
    const ProgramRun dry =
        run({"receive", "good.csv", "--dry-run", "--format", "csv", "--today", deliveryDay});
    EXPECT_EQ(dry.out,
              "drug,lot,manufacture,expiration,boxes,sale_order,laboratory,authorisation\r\n"
              "Aspirin,L3,2024/01/01,2025/01/01,5,1,Lab A,1234\r\n"
              "Ibuprofen,L4,2024/01/01,2027/01/01,7,1,Lab B,0\r\n");
    EXPECT_EQ(dry.err, "");
    EXPECT_EQ(dry.exitStatus, 0);
    EXPECT_EQ(database(), before);
    EXPECT_FALSE(fs::exists(folder / "pharmacy.cereal.lock"));

    const ProgramRun good = run({"receive", "good.csv", "--today", deliveryDay});
    EXPECT_EQ(good.out, "");
    EXPECT_EQ(good.err, "Received 2 lots (12 boxes) for 2 drugs into pharmacy.cereal\n");
    EXPECT_EQ(good.exitStatus, 0);
    layout::Catalogue after = layout::twoDrugs();
    auto& aspirin = after.drugs[0];
    aspirin.lots.insert(aspirin.lots.begin(),
                        layout::lotOf(aspirin, "L3", "2024/01/01", "2025/01/01", 5));
    after.drugs[1].lots.push_back(
        layout::lotOf(after.drugs[1], "L4", "2024/01/01", "2027/01/01", 7));
    EXPECT_EQ(database(), layout::encode(after));

    // The same again: every id is held now.
    const ProgramRun again = run({"receive", "good.csv", "--today", deliveryDay});
    EXPECT_EQ(again.err, "pharmacy-db: good.csv:2: the lot id is already held by a lot of this "
                         "drug\n"
                         "pharmacy-db: good.csv:3: the lot id is already held by a lot of this "
                         "drug\n"
                         "pharmacy-db: 2 bad rows; nothing was written\n");
    EXPECT_EQ(again.exitStatus, 2);
    EXPECT_EQ(database(), layout::encode(after));
}

// "-" reads the CSV from standard input, which every message names so.
// Each row that went in is an entry of the ledger naming its file and line,
// and the save's counts hold the lots the save added as it wrote the file.
TEST_F(ReceiveRun, EveryRowThatWentInIsInTheLedgerWithItsLine) {
    writeFile(folder / "pharmacy.cereal", layout::encode(layout::twoDrugs()));
    writeFile(folder / "drugs.csv",
              "name,form,composition,indications,administration,contraindications,laboratory,"
              "laboratory_address,authorisation,first_authorisation,renewal\r\n"
              "Codeine,tablet,codeine=30,,oral,,Lab C,,7,,\r\n");
    writeFile(folder / "good.csv", lotHeader + "Ibuprofen,L4,2024/01/01,2027/01/01,7\r\n"
                                               "\r\n"
                                               "Codeine,C1,2024/01/01,2027/01/01,3\r\n");
    ASSERT_EQ(run({"import", "drugs", "drugs.csv"}).exitStatus, 0);
    ASSERT_EQ(run({"receive", "good.csv", "--today", deliveryDay}).exitStatus, 0);
    const ProgramRun listing = run({"ledger", "--format", "csv"});
    ASSERT_EQ(listing.exitStatus, 0) << listing.err;
    // The columns after time, user and pid, which the run stamps.
    std::vector<std::string> lines;
    std::istringstream rows(listing.out);
    for (std::string row; std::getline(rows, row);) {
        std::size_t cut = 0;
        for (int comma = 0; comma < 4; ++comma) {
            cut = row.find(',', cut) + 1;
        }
        lines.push_back(row.substr(cut));
    }
    const auto saved = [](std::string_view file, std::string_view counts) {
        return "save,,,,,sha256=" + sha256Hex(file) + " " + std::string(counts) + "\r";
    };
    ASSERT_EQ(lines.size(), 7U) << listing.out;
    EXPECT_EQ(lines[1], "opened,,,8,,descriptions=2 lots=2 boxes=8\r");
    EXPECT_EQ(lines[2], "add-drug,Codeine,,0,,drugs.csv:2\r");
    EXPECT_TRUE(lines[3].starts_with("save,,,,,sha256=")) << lines[3];
    EXPECT_TRUE(lines[3].ends_with(" descriptions=3 lots=2 boxes=8\r")) << lines[3];
    EXPECT_EQ(lines[4], "add-lot,Ibuprofen,L4,7,7,good.csv:2\r");
    EXPECT_EQ(lines[5], "add-lot,Codeine,C1,3,3,good.csv:4\r");
    EXPECT_EQ(lines[6], saved(database(), "descriptions=3 lots=4 boxes=18"));
    const ProgramRun check = run({"check", "--ledger", "--format", "csv"});
    EXPECT_EQ(check.out.find("ledger-"), std::string::npos) << check.out;
}

TEST_F(ReceiveRun, ADashReadsStandardInputNamedSoInMessages) {
    const std::string before = layout::encode(layout::twoDrugs());
    writeFile(folder / "pharmacy.cereal", before);
    const auto receiveFrom = [&](const std::string& csv) {
        writeFile(folder / "input.csv", csv);
        const int input = ::open((folder / "input.csv").c_str(), O_RDONLY | O_CLOEXEC);
        RunOptions options;
        options.inputDescriptor = input;
        const ProgramRun result = runCommand(
            PHARMACY_DB_PROGRAM, {"receive", "-", "--today", deliveryDay}, folder.path(), options);
        ::close(input);
        return result;
    };
    const ProgramRun bad = receiveFrom(lotHeader + "Nobody,L3,2024/01/01,2027/01/01,5\r\n");
    EXPECT_EQ(bad.err, "pharmacy-db: standard input:2: no drug of that name\n"
                       "pharmacy-db: 1 bad row; nothing was written\n");
    EXPECT_EQ(bad.exitStatus, 2);
    const ProgramRun empty = receiveFrom(lotHeader);
    EXPECT_EQ(empty.err, "pharmacy-db: standard input: no lot to add; nothing was written\n");
    EXPECT_EQ(empty.exitStatus, 1);
    EXPECT_EQ(database(), before);

    const ProgramRun good = receiveFrom(lotHeader + "Aspirin,L3,2024/01/01,2025/01/01,5\r\n");
    EXPECT_EQ(good.out, "");
    EXPECT_EQ(good.err, "Received 1 lot (5 boxes) for 1 drug into pharmacy.cereal\n");
    EXPECT_EQ(good.exitStatus, 0);
    layout::Catalogue after = layout::twoDrugs();
    auto& aspirin = after.drugs[0];
    aspirin.lots.insert(aspirin.lots.begin(),
                        layout::lotOf(aspirin, "L3", "2024/01/01", "2025/01/01", 5));
    EXPECT_EQ(database(), layout::encode(after));
}

// A file with a second link is written in place, its new size reserved
// and cut to: the lots added as the save writes count in that size, and the
// previous content is kept as a backup first.
TEST_F(ReceiveRun, AFileWrittenInPlaceTakesTheReceivedLotsWhole) {
    const std::string before = layout::encode(layout::twoDrugs());
    writeFile(folder / "pharmacy.cereal", before);
    fs::create_hard_link(folder / "pharmacy.cereal", folder / "other-name.cereal");
    writeFile(folder / "good.csv", lotHeader + "Aspirin,L3,2024/01/01,2025/01/01,5\r\n"
                                               "Ibuprofen,L4,2024/01/01,2027/01/01,7\r\n");
    const ProgramRun good = run({"receive", "good.csv", "--today", deliveryDay});
    EXPECT_EQ(good.exitStatus, 0);
    EXPECT_TRUE(good.err.starts_with("The previous pharmacy.cereal is kept as pharmacy.cereal."))
        << good.err;
    EXPECT_TRUE(
        good.err.ends_with(".bak\nReceived 2 lots (12 boxes) for 2 drugs into pharmacy.cereal\n"))
        << good.err;
    layout::Catalogue after = layout::twoDrugs();
    auto& aspirin = after.drugs[0];
    aspirin.lots.insert(aspirin.lots.begin(),
                        layout::lotOf(aspirin, "L3", "2024/01/01", "2025/01/01", 5));
    after.drugs[1].lots.push_back(
        layout::lotOf(after.drugs[1], "L4", "2024/01/01", "2027/01/01", 7));
    EXPECT_EQ(database(), layout::encode(after));
    EXPECT_EQ(readFile(folder / "other-name.cereal"), layout::encode(after));
    std::vector<std::string> backups;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder.path())) {
        if (entry.path().extension() == ".bak") {
            backups.push_back(readFile(entry.path()));
        }
    }
    EXPECT_EQ(backups, std::vector<std::string>{before});
}

TEST_F(ReceiveRun, RefusalsNameTheirReason) {
    writeFile(folder / "good.csv", lotHeader + "Aspirin,L3,2024/01/01,2025/01/01,5\r\n");
    writeFile(folder / "empty.csv", lotHeader);
    // Lacks two required columns and has an extra one, so a single run must report both.
    writeFile(folder / "narrow.csv", "drug,lot,boxes,note\nAspirin,L3,5,x\n");
    // Neither case has a database file. The second also lacks its CSV, and the message names the
    // CSV, so that file is tried before the missing database is reported.
    const struct {
        std::vector<std::string> arguments;
        std::string err;
        int status;
    } cases[] = {
        {{"receive", "good.csv"}, "pharmacy-db: pharmacy.cereal: no such database file\n", 2},
        {{"receive", "missing.csv"},
         "pharmacy-db: missing.csv: could not be read (No such file or directory)\n",
         2},
    };
    for (const auto& c : cases) {
        const ProgramRun result = run(c.arguments);
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(result.exitStatus, c.status);
        // A refused receive must not create the database it did not find.
        EXPECT_FALSE(fs::exists(folder / "pharmacy.cereal"));
    }

    const std::string file = layout::encode(layout::twoDrugs());
    // Three bytes follow a catalogue that is itself readable. A save would write the catalogue
    // alone and lose them, so the run is refused and the bytes must still be there afterwards.
    writeFile(folder / "pharmacy.cereal", file + "xyz");
    const ProgramRun trailing = run({"receive", "good.csv"});
    EXPECT_EQ(trailing.err, "pharmacy-db: pharmacy.cereal: 3 bytes after the catalogue, which a "
                            "save would drop; nothing was written\n");
    EXPECT_EQ(trailing.exitStatus, 2);
    EXPECT_EQ(database(), file + "xyz");

    writeFile(folder / "pharmacy.cereal", file);
    const ProgramRun empty = run({"receive", "empty.csv"});
    EXPECT_EQ(empty.err, "pharmacy-db: empty.csv: no lot to add; nothing was written\n");
    EXPECT_EQ(empty.exitStatus, 1);
    const ProgramRun narrow = run({"receive", "narrow.csv"});
    // The ignored column is only a notice; the missing ones are what stop the run with status 2.
    EXPECT_EQ(narrow.err, "pharmacy-db: narrow.csv: columns ignored: note\n"
                          "pharmacy-db: narrow.csv: missing columns: manufacture, expiration; "
                          "nothing was written\n");
    EXPECT_EQ(narrow.exitStatus, 2);
    EXPECT_EQ(database(), file);
}

// A CSV too large for the memory allowed, for both commands that read one
// (a dry run too): it cannot be read, said so, and nothing is written;
// running out of memory while its bytes or its rows are taken is no crash.
TEST_F(ReceiveRun, ACsvBeyondTheMemoryAllowedCannotBeRead) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "RLIMIT_AS does not work under AddressSanitizer";
#endif
    std::string lots = lotHeader;
    for (int row = 0; row < 400000; ++row) {
        lots += "Aspirin,L" + std::to_string(row) + ",2024/01/01,2027/01/01,5\r\n";
    }
    writeFile(folder / "lots.csv", lots); // 15 MB, far more as cells and rows
    const std::string file = layout::encode(layout::twoDrugs());
    writeFile(folder / "pharmacy.cereal", file);
    const std::vector<std::string> commands[] = {
        {"receive", "lots.csv", "--today", deliveryDay},
        {"receive", "lots.csv", "--dry-run", "--today", deliveryDay},
        {"import", "drugs", "lots.csv"},
    };
    RunOptions options;
    options.addressSpaceLimit = 64ULL << 20;
    for (const auto& arguments : commands) {
        SCOPED_TRACE(testing::PrintToString(arguments));
        const ProgramRun result =
            runCommand(PHARMACY_DB_PROGRAM, arguments, folder.path(), options);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err,
                  "pharmacy-db: lots.csv: could not be read (Cannot allocate memory)\n");
        EXPECT_EQ(result.exitStatus, 2);
        EXPECT_EQ(database(), file);
        EXPECT_FALSE(fs::exists(folder / "pharmacy.ledger"));
    }
}

// A delivery goes in while a counter sells: receive writes at once, and the
// counter's save then merges its sale onto the file the delivery left.
TEST_F(ReceiveRun, WritesWhileAMenuRunSellsAndTheSaveMergesTheSale) {
    // Lots that expire long after any day the test runs on.
    layout::Catalogue before = layout::twoDrugs();
    before.drugs.front().lots = {{"Aspirin", "L1", "2023/01/01", "2099/06/01", 10},
                                 {"Aspirin", "L2", "2023/02/01", "2099/09/01", 4}};
    writeFile(folder / "pharmacy.cereal", layout::encode(before));
    writeFile(folder / "good.csv", lotHeader + "Aspirin,L3,2024/01/01,2098/01/01,5\r\n");
    RunningProgram menu(folder.path());
    menu.type("y\n8\nAspirin\n3\n");
    // Once the second menu is shown, the sale is made and the file is marked open.
    const auto menus = [&menu] {
        const std::string out = menu.outputSoFar();
        std::size_t count = 0;
        for (std::size_t at = out.find("Quit without"); at != std::string::npos;
             at = out.find("Quit without", at + 1)) {
            ++count;
        }
        return count;
    };
    for (int k = 0; k < 2000 && menus() < 2; ++k) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const ProgramRun received = run({"receive", "good.csv"});
    EXPECT_EQ(received.exitStatus, 0) << received.err;
    EXPECT_EQ(received.err, "Received 1 lot (5 boxes) for 1 drug into pharmacy.cereal\n");
    menu.type("9\n11\n");
    const ProgramRun counter = menu.finish();
    EXPECT_EQ(counter.exitStatus, 0);
    EXPECT_EQ(counter.err, "");
    layout::Catalogue expected = before;
    layout::Description& aspirin = expected.drugs.front();
    aspirin.lots.insert(aspirin.lots.begin(), {"Aspirin", "L3", "2024/01/01", "2098/01/01", 5});
    aspirin.lots[1].lotSize = 7; // the 3 sold at the counter, from the lot it sold from
    EXPECT_EQ(database(), layout::encode(expected));
    // The ledger records both, and its last save is the file.
    const ProgramRun check = run({"check", "--ledger", "--format", "csv"});
    EXPECT_EQ(check.out, "code,drug,lot,detail\r\n");
    EXPECT_EQ(check.exitStatus, 0);
}

// Receipts racing through every name of one file (symbolic links beside it
// and in another folder, a symlinked folder, hard links beside it and in
// another folder) lose nothing: every receipt that said it saved is in the
// file, and each ledger records every save that reached the file by its name.
TEST_F(ReceiveRun, RacingThroughEveryNameOfTheFileLosesNothing) {
    const struct {
        const char* name;
        std::vector<std::string> names; // beside the folder's pharmacy.cereal
        std::function<void(const fs::path&)> make;
    } cases[] = {
        {"symbolic links",
         {"pharmacy.cereal", "link.cereal", "other/link.cereal", "alias/pharmacy.cereal"},
         [](const fs::path& folder) {
             fs::create_symlink("pharmacy.cereal", folder / "link.cereal");
             fs::create_symlink("../pharmacy.cereal", folder / "other" / "link.cereal");
             fs::create_directory_symlink(".", folder / "alias");
         }},
        {"hard links",
         {"pharmacy.cereal", "hard.cereal", "other/hard.cereal"},
         [](const fs::path& folder) {
             fs::create_hard_link(folder / "pharmacy.cereal", folder / "hard.cereal");
             fs::create_hard_link(folder / "pharmacy.cereal", folder / "other" / "hard.cereal");
         }},
    };
    constexpr int rounds = 3;
    constexpr int atOnce = 12;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryDirectory work;
        fs::create_directory(work / "other");
        writeFile(work / "pharmacy.cereal", layout::encode(layout::twoDrugs()));
        c.make(work.path());
        std::set<std::string> received;
        for (int round = 0; round < rounds; ++round) {
            std::vector<std::future<ProgramRun>> runs;
            for (int k = 0; k < atOnce; ++k) {
                const std::string id = "R" + std::to_string(round) + "-" + std::to_string(k);
                const std::string csv = "lot-" + id + ".csv";
                writeFile(work / csv,
                          lotHeader + "Ibuprofen," + id + ",2024/01/01,2099/01/01,1\r\n");
                const std::string name = c.names[static_cast<std::size_t>(k) % c.names.size()];
                runs.push_back(std::async(std::launch::async, [&work, csv, name] {
                    return runCommand(PHARMACY_DB_PROGRAM, {"--file", name, "receive", csv},
                                      work.path());
                }));
                received.insert(id);
            }
            for (auto& run : runs) {
                const ProgramRun done = run.get();
                EXPECT_EQ(done.exitStatus, 0) << done.err;
            }
        }
        std::set<std::string> inFile;
        {
            Catalogue now;
            loadDatabase(now, (work / "pharmacy.cereal").string());
            for (const Drug_description& d : now.getCatalogue()) {
                for (const Drug& lot : d.getLots()) {
                    if (lot.getId().starts_with("R")) {
                        inFile.insert(lot.getId());
                    }
                }
            }
            now.leaveCatalogueToExit();
        }
        EXPECT_EQ(inFile, received);
        EXPECT_FALSE(fs::exists(work / "link.cereal.lock"));
        EXPECT_FALSE(fs::exists(work / "other" / "link.ledger"));
    }
}

// A reader through one name of a file never sees half of a save written in
// place through another (a hard link in another folder, whose lock file is
// another): the file's own lock keeps them apart.
TEST_F(ReceiveRun, AReaderThroughAnotherNameNeverSeesHalfASave) {
    TemporaryDirectory work;
    fs::create_directory(work / "other");
    layout::Catalogue big = layout::twoDrugs();
    for (int k = 0; k < 20000; ++k) {
        big.drugs.back().lots.push_back(
            {"Ibuprofen", "I" + std::to_string(k), "2024/01/01", "2099/01/01", 1});
    }
    writeFile(work / "pharmacy.cereal", layout::encode(big));
    fs::create_hard_link(work / "pharmacy.cereal", work / "other" / "pharmacy.cereal");
    std::string saves = "y\n";
    for (int k = 0; k < 15; ++k) {
        saves += "8\nIbuprofen\n1\n9\n"; // each save written in place, the file a lot shorter
    }
    RunningProgram menu(work / "other");
    menu.type(saves + "11\n");
    int reads = 0;
    for (; reads < 60; ++reads) {
        const ProgramRun read =
            runCommand(PHARMACY_DB_PROGRAM, {"stock", "Ibuprofen", "--format", "csv"}, work.path());
        ASSERT_EQ(read.exitStatus, 0) << read.err;
        ASSERT_TRUE(read.out.starts_with("drug,")) << read.out;
    }
    const ProgramRun counter = menu.finish();
    EXPECT_EQ(counter.exitStatus, 0) << counter.err;
    EXPECT_EQ(counter.err.find("was not saved"), std::string::npos) << counter.err;
}

// A random text of every awkward byte, valid UTF-8, without "; ".
std::string awkwardText(std::mt19937& random, bool mayBeEmpty = true) {
    // Multi-byte characters are whole pieces, so joining pieces in any order gives valid UTF-8.
    // The zero byte is built by length, because a string made from the literal would end at the
    // zero and be empty.
    static const std::vector<std::string> pieces{"a",
                                                 "Z",
                                                 " ",
                                                 ",",
                                                 "\"",
                                                 "'",
                                                 "=",
                                                 "+",
                                                 "-",
                                                 "@",
                                                 "\t",
                                                 "\r",
                                                 "\n",
                                                 "\r\n",
                                                 ";",
                                                 "\xC3\xA9",
                                                 "\xE2\x82\xAC",
                                                 "\xF0\x9F\x98\x80",
                                                 std::string(1, '\0'),
                                                 "\x7F",
                                                 "\xEF\xBB\xBF"};
    std::string text;
    do {
        // Counts pieces, not bytes: six pieces of four bytes make 24 bytes, and a length of 0
        // gives the empty text.
        const std::size_t length = std::uniform_int_distribution<std::size_t>(0, 6)(random);
        text.clear();
        for (std::size_t k = 0; k < length; ++k) {
            text +=
                pieces[std::uniform_int_distribution<std::size_t>(0, pieces.size() - 1)(random)];
        }
        // "; " is the one pair no joined cell brings back.
        for (std::size_t at = text.find("; "); at != std::string::npos; at = text.find("; ")) {
            // Drops the space and searches again from the start, because removing one can form the
            // pair anew: ";  b" becomes "; b" and then ";b".
            text.erase(at + 1, 1);
        }
    } while (!mayBeEmpty && text.empty());
    return text;
}

// The same without control characters, and never empty: a name or a lot id
// that the menu's prompts could take (receive and import refuse others).
std::string awkwardName(std::mt19937& random) {
    std::string text;
    do {
        text = awkwardText(random, false);
        std::erase_if(text,
                      [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == '\x7F'; });
    } while (text.empty());
    return text;
}

std::vector<std::string> awkwardList(std::mt19937& random) {
    std::vector<std::string> items(std::uniform_int_distribution<std::size_t>(0, 3)(random));
    for (std::string& item : items) {
        item = awkwardText(random);
    }
    // A list of one empty item joins to an empty cell, just as an empty list does, so it could not
    // be read back. Two empty items are fine: they join to "; ".
    if (items.size() == 1 && items[0].empty()) {
        items[0] = "x";
    }
    return items;
}

// Unique names in name order, lots that pass receive's checks, the label
// empty; the other texts hold every awkward byte.
layout::Catalogue randomCatalogue(std::mt19937& random) {
    layout::Catalogue catalogue;
    std::vector<std::string> names;
    const std::size_t count = std::uniform_int_distribution<std::size_t>(1, 6)(random);
    while (names.size() < count) {
        const std::string name = awkwardName(random);
        if (std::ranges::find(names, name) == names.end()) {
            names.push_back(name);
        }
    }
    std::ranges::sort(names);
    for (const std::string& name : names) {
        layout::Description& d = catalogue.drugs.emplace_back();
        d.name = name;
        for (std::size_t k = std::uniform_int_distribution<std::size_t>(0, 3)(random); k > 0; --k) {
            std::string element = awkwardText(random);
            if (element.ends_with(';')) {
                element += "x"; // an item ends in its quantity's digits
            }
            d.composition.push_back({element, std::uniform_int_distribution<std::int32_t>(
                                                  INT32_MIN, INT32_MAX)(random)});
        }
        d.form = awkwardText(random);
        d.indications = awkwardText(random);
        d.administration = awkwardList(random);
        d.contraindication = awkwardList(random);
        d.laboratory = {awkwardText(random), awkwardText(random)};
        d.autorisationNumber =
            std::uniform_int_distribution<std::int32_t>(INT32_MIN, INT32_MAX)(random);
        d.firstAutorisation = awkwardText(random);
        d.renewAutorisation = awkwardText(random);
        for (std::size_t k = std::uniform_int_distribution<std::size_t>(0, 3)(random); k > 0; --k) {
            const int year = std::uniform_int_distribution<int>(2000, 2030)(random);
            d.lots.push_back(
                layout::lotOf(d, "L" + std::to_string(k) + awkwardName(random),
                              std::to_string(year) + "/02/28", std::to_string(year + 1) + "/12/31",
                              std::uniform_int_distribution<std::int32_t>(1, INT32_MAX)(random)));
        }
    }
    return catalogue;
}

// export drugs and export lots as CSV, imported into a folder without a
// database file: the same file, byte for byte, expired lots included.
void expectRoundTrip(const layout::Catalogue& catalogue) {
    TemporaryDirectory from, to;
    const std::string original = layout::encode(catalogue);
    writeFile(from / "pharmacy.cereal", original);
    const ProgramRun drugs =
        runCommand(PHARMACY_DB_PROGRAM, {"export", "drugs", "--format", "csv"}, from.path());
    const ProgramRun lots =
        runCommand(PHARMACY_DB_PROGRAM, {"export", "lots", "--format", "csv"}, from.path());
    ASSERT_EQ(drugs.exitStatus, 0);
    writeFile(to / "drugs.csv", drugs.out);
    writeFile(to / "lots.csv", lots.out);
    const ProgramRun imported =
        runCommand(PHARMACY_DB_PROGRAM, {"import", "drugs", "drugs.csv"}, to.path());
    EXPECT_EQ(imported.exitStatus, 0) << imported.err;
    std::size_t lotCount = 0;
    for (const layout::Description& d : catalogue.drugs) {
        lotCount += d.lots.size();
    }
    const ProgramRun received = runCommand(
        PHARMACY_DB_PROGRAM, {"receive", "lots.csv", "--append", "--allow-expired"}, to.path());
    EXPECT_EQ(received.exitStatus, lotCount > 0 ? 0 : 1) << received.err;
    EXPECT_EQ(readFile(to / "pharmacy.cereal"), original) << drugs.out << lots.out;
}

TEST(ReceiveRoundTrip, ExportedDrugsAndLotsGiveTheFileBack) {
    layout::Catalogue catalogue = layout::twoDrugs();
    catalogue.label.clear();
    catalogue.drugs[0].lots[1].lotSize = 2; // receive takes no lot of fewer than 1 box
    catalogue.drugs[1].name = "Ibuprofen, \"forte\"";
    catalogue.drugs[1].form = "'=1+1";
    expectRoundTrip(catalogue);
    // A lot whose manufacture date the delivery note did not give.
    catalogue.drugs[1].lots.push_back(layout::lotOf(catalogue.drugs[1], "I9", "", "2030/01/31", 4));
    expectRoundTrip(catalogue);
}

TEST(ReceiveRoundTrip, RandomCataloguesOfAwkwardBytes) {
    // The fixed seed makes a failing round come up again on the next run.
    std::mt19937 random(20240601);
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        expectRoundTrip(randomCatalogue(random));
        // Stops at the first failing round, since a failure prints both CSV files in full.
        if (HasFailure()) {
            break;
        }
    }
}

} // namespace
