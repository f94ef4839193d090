// Two runs on one database file: a save finds under its lock whether another
// run saved since this run read or wrote the file (also in place within one
// tick of the clock, and a copy put back with its old times), and merges its
// changes onto the file as it is now; what it cannot keep goes to a file of
// its own; what it cannot read fails the save with the changes kept.
#include "store/catalogue.h"
#include "store/codec.h"
#include "store/database_file.h"
#include "store/ledger_file.h"
#include "system_calls.h"

#include "catalogue_layout.h"
#include "console_capture.h"
#include "file_layout.h"
#include "run_program.h"
#include "save_files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// The day of the sales: before any lot of these tests expires.
constexpr std::chrono::year_month_day saleDay{std::chrono::year{2025}, std::chrono::March,
                                              std::chrono::day{10}};

layout::Catalogue withBoxes(std::int32_t first) {
    layout::Catalogue catalogue = layout::twoDrugs();
    catalogue.drugs.front().lots.front().lotSize = first;
    return catalogue;
}

class SaveMerge : public ::testing::Test {
public:
    // The store prints nothing: what it has to say it returns.
    void TearDown() override { EXPECT_EQ(console.output(), ""); }
    ConsoleCapture console;
    TemporaryDirectory folder;
    std::string database() const { return (folder / "pharmacy.cereal").string(); }
    std::ostringstream told;
    std::ostringstream otherTold;

    // A sale of `boxes` of Aspirin through a run of its own, saved.
    void otherRunSells(std::int32_t boxes) {
        DatabaseFile other(database(), "pharmacy", otherTold);
        Catalogue catalogue;
        other.load(catalogue);
        catalogue.takeBoxes(*catalogue.findDescription("Aspirin"), boxes, saleDay);
        ASSERT_TRUE(other.save(catalogue)) << otherTold.str();
    }
};

// The smallest case of two counters: each sells once and saves in turn; the
// file holds both sales, and the later run's catalogue is the file.
TEST_F(SaveMerge, TwoCountersSellingInTurnKeepBothSales) {
    writeFile(database(), layout::encode(withBoxes(20)));
    DatabaseFile counter(database(), "pharmacy", told);
    Catalogue mine;
    counter.load(mine);
    mine.takeBoxes(*mine.findDescription("Aspirin"), 7, saleDay);
    otherRunSells(5);
    ASSERT_TRUE(counter.save(mine)) << told.str();
    EXPECT_EQ(told.str(), "");
    EXPECT_EQ(readFile(database()), layout::encode(withBoxes(8)));
    EXPECT_EQ(layout::catalogueOf(mine), withBoxes(8));
    EXPECT_TRUE(backupsIn(folder.path()).empty());
    // Saved again with nothing new: the run knows the file it wrote.
    ASSERT_TRUE(counter.save(mine));
    EXPECT_EQ(readFile(database()), layout::encode(withBoxes(8)));
}

// What tells another run's save from none: the file's identity, including
// its change time, and the lock file's count of saves. Each case makes every
// other sign agree.
TEST_F(SaveMerge, AnotherVersionIsSeenWhateverItKeeps) {
    const struct {
        const char* name;
        // Changes the file between the counter's load and its save.
        std::function<void(SaveMerge&)> change;
        bool timesHidden; // the seam makes every time of the file read as zero
    } cases[] = {
        {"a save written in place within one tick of the clock",
         [](SaveMerge& test) { test.otherRunSells(5); }, true},
        {"a copy put back in place with its old times",
         [](SaveMerge& test) {
             struct stat before {};
             ASSERT_EQ(::stat(test.database().c_str(), &before), 0);
             writeFile(test.database(), layout::encode(withBoxes(15))); // the same inode
             const struct timespec times[2] = {before.st_atim, before.st_mtim};
             ASSERT_EQ(::utimensat(AT_FDCWD, test.database().c_str(), times, 0), 0);
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(database(), layout::encode(withBoxes(20)));
        // A second link: every save writes the file in place, keeping its inode.
        fs::remove(folder / "second link");
        fs::create_hard_link(database(), folder / "second link");
        SystemCalls& calls = databaseSystemCalls();
        if (c.timesHidden) {
            calls.fstat = [](int fd, struct stat* status) {
                const int result = realSystemCalls().fstat(fd, status);
                status->st_mtim = status->st_ctim = {};
                return result;
            };
            calls.stat = [](const char* path, struct stat* status) {
                const int result = realSystemCalls().stat(path, status);
                status->st_mtim = status->st_ctim = {};
                return result;
            };
        }
        DatabaseFile counter(database(), "pharmacy", told);
        Catalogue mine;
        counter.load(mine);
        mine.takeBoxes(*mine.findDescription("Aspirin"), 7, saleDay);
        c.change(*this);
        const bool saved = counter.save(mine);
        calls = realSystemCalls();
        ASSERT_TRUE(saved) << told.str();
        EXPECT_EQ(readFile(database()), layout::encode(withBoxes(8)));
        for (const std::string& backup : backupsIn(folder.path())) {
            fs::remove(folder / backup);
        }
    }
}

// A run that answered y with no file there merges with a file made since; a
// run that did not read the file replaces it, and its later saves merge.
TEST_F(SaveMerge, WhatTheRunReadAtItsStartDecides) {
    {
        DatabaseFile counter(database(), "pharmacy", told);
        Catalogue mine;
        EXPECT_EQ(counter.load(mine).outcome, LoadOutcome::fileMissing);
        Drug_description entered(Drug_description::Fields{.name = "Codeine"});
        mine.insertDescription(entered);
        writeFile(database(), layout::encode(layout::twoDrugs()));
        ASSERT_TRUE(counter.save(mine)) << told.str();
        layout::Catalogue both = layout::twoDrugs();
        layout::Description codeine;
        codeine.name = "Codeine";
        both.drugs.insert(both.drugs.begin() + 1, codeine);
        EXPECT_EQ(readFile(database()), layout::encode(both));
    }
    fs::remove_all(folder.path());
    fs::create_directory(folder.path());
    {
        writeFile(database(), layout::encode(withBoxes(20)));
        DatabaseFile counter(database(), "pharmacy", told);
        counter.startWithoutReading();
        EXPECT_EQ(told.str(), database() + " exists and was not read; saving will replace it (the "
                                           "previous file is kept as a backup)\n");
        told.str("");
        Catalogue mine;
        ASSERT_TRUE(counter.save(mine));
        EXPECT_EQ(readFile(database()), layout::encode(layout::Catalogue{}));
        ASSERT_EQ(backupsIn(folder.path()).size(), 1U);
        // The ledger says what the save replaced: 2 descriptions, 2 lots, 18 boxes.
        const std::string ledger = readFile(folder / "pharmacy.ledger");
        EXPECT_NE(ledger.find(R"("operation":"replaced","drug":null,"lot":null,"boxes":-18,)"
                              R"("left":null,"detail":null,"descriptions":2,"lots":2,)"
                              R"("total_boxes":18})"),
                  std::string::npos)
            << ledger;
        // From then on, another run's save is merged with.
        writeFile(folder / "other", layout::encode(withBoxes(20)));
        fs::rename(folder / "other", database());
        ASSERT_TRUE(counter.save(mine));
        EXPECT_EQ(readFile(database()), layout::encode(withBoxes(20)));
    }
}

// Lots the merge cannot keep go to a file of receive's columns beside the
// database file, named in the line that tells of them; where that file
// cannot be written, the save fails and the run keeps its changes.
TEST_F(SaveMerge, LotsThatCannotBeMergedAreKeptInAFileOfTheirOwn) {
    for (const bool writable : {true, false}) {
        SCOPED_TRACE(writable ? "written" : "not writable");
        fs::remove_all(folder.path());
        fs::create_directory(folder.path());
        told.str("");
        writeFile(database(), layout::encode(layout::twoDrugs()));
        DatabaseFile counter(database(), "pharmacy", told);
        Catalogue mine;
        counter.load(mine);
        mine.addLot(*mine.findDescription("Ibuprofen"),
                    Drug("Ibuprofen", "I,1", "2024/01/01", "2099/01/01", 12));
        {
            DatabaseFile other(database(), "pharmacy", otherTold);
            Catalogue catalogue;
            other.load(catalogue);
            catalogue.removeDescriptions("Ibuprofen");
            ASSERT_TRUE(other.save(catalogue));
        }
        const std::string othersFile = readFile(database());
        SystemCalls& calls = databaseSystemCalls();
        if (!writable) {
            calls.open = [](const char* path, int flags, mode_t mode) {
                if (std::string_view(path).find(".unmerged-") != std::string_view::npos) {
                    errno = ENOSPC;
                    return -1;
                }
                return realSystemCalls().open(path, flags, mode);
            };
        }
        const bool saved = counter.save(mine);
        calls = realSystemCalls();
        if (!writable) {
            EXPECT_FALSE(saved);
            EXPECT_EQ(told.str(), database() +
                                      " was not saved (the lots it could not merge cannot be "
                                      "kept: No space left on device); the previous file is "
                                      "unchanged\n");
            EXPECT_EQ(readFile(database()), othersFile);
            // The run shows the file as the other run left it, its own lot
            // still to merge: its next save tries again.
            EXPECT_EQ(mine.findDescription("Ibuprofen"), nullptr);
            ASSERT_EQ(mine.runChanges().all().size(), 1U);
            told.str("");
            ASSERT_TRUE(counter.save(mine)) << told.str();
        } else {
            ASSERT_TRUE(saved) << told.str();
        }
        const std::regex line("Lot \"I,1\" of \"Ibuprofen\" was not added: another run removed "
                              "the drug; written to (.*unmerged-\\d{8}-\\d{6}\\.csv)\n");
        std::smatch named;
        const std::string said = told.str();
        ASSERT_TRUE(std::regex_match(said, named, line)) << said;
        EXPECT_EQ(readFile(named[1].str()), "drug,lot,manufacture,expiration,boxes\r\n"
                                            "Ibuprofen,\"I,1\",2024/01/01,2099/01/01,12\r\n");
        EXPECT_EQ(readFile(database()), othersFile);
        EXPECT_EQ(mine.findDescription("Ibuprofen"), nullptr);
    }
}

// A file that another run left unreadable fails the save as a failed save
// does: the load's error, nothing written, the catalogue and changes kept.
TEST_F(SaveMerge, AFileThatCannotBeReadNowFailsTheSave) {
    writeFile(database(), layout::encode(withBoxes(20)));
    DatabaseFile counter(database(), "pharmacy", told);
    Catalogue mine;
    counter.load(mine);
    mine.takeBoxes(*mine.findDescription("Aspirin"), 7, saleDay);
    const std::string cut("\x05\0\0\0\0\0\0\0ab", 10);
    writeFile(folder / "cut", cut);
    fs::rename(folder / "cut", database());
    EXPECT_FALSE(counter.save(mine));
    EXPECT_EQ(told.str(), "Failed to read 5 bytes from input stream! Read 2\n" + database() +
                              " was not saved (it cannot be read as it is now); the previous "
                              "file is unchanged\n");
    EXPECT_EQ(readFile(database()), cut);
    EXPECT_EQ(layout::catalogueOf(mine), withBoxes(13));
    // Once the file is gone, the run's catalogue is what the save writes.
    fs::remove(database());
    told.str("");
    ASSERT_TRUE(counter.save(mine)) << told.str();
    EXPECT_EQ(readFile(database()), layout::encode(withBoxes(13)));
}

} // namespace
