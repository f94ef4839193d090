// The database file as a run knows it: a version it did not see kept or
// merged, the ledger's room taken before the file is replaced, the files
// beside it that cannot be made (a folder that takes none, a full disk), and
// a write command's save, what becomes of it, memory run out anywhere in it.
#include "database_file_fixture.h"

#include "system_calls.h"

#include "failing_allocation.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

using layout::catalogueOf;
using layout::encode;
using layout::Encoder;
using layout::richCatalogue;
using layout::smallCatalogue;

// ---- Versions this run did not see ------------------------------------------

// A file the run did not read is kept under a backup name as it is replaced;
// one another run saved since the run read it is read again and merged with
// the run's changes (here none), so nothing of it needs a backup.
TEST_F(DatabaseFileTest, VersionThisRunDidNotSeeIsKeptOrMerged) {
    const std::string previous = encode(layout::twoDrugs());
    const std::string saved = encode(layout::Catalogue{});
    const std::string emptied = encode(layout::Catalogue{"shop", {}});
    const struct {
        const char* name;
        // Between the load (or none) and the save.
        std::function<void(DatabaseFile&, Catalogue&, const fs::path&)> before;
        bool backup;
        const std::string& after; // the file after the save
    } cases[] = {
        {"not loaded", [](DatabaseFile&, Catalogue&, const fs::path&) {}, true, saved},
        {"loaded", [](DatabaseFile& file, Catalogue& p, const fs::path&) { file.load(p); }, false,
         emptied},
        {"loaded and saved, saved again",
         [](DatabaseFile& file, Catalogue& p, const fs::path&) {
             file.load(p);
             file.save(p);
         },
         false, emptied},
        {"loaded, then replaced by another file",
         [&previous](DatabaseFile& file, Catalogue& p, const fs::path& path) {
             file.load(p);
             writeFile(path.string() + ".restored", previous);
             fs::rename(path.string() + ".restored", path);
         },
         false, previous},
        {"loaded, then written to in place",
         [](DatabaseFile& file, Catalogue& p, const fs::path& path) {
             file.load(p);
             std::ofstream(path, std::ios::app) << "more";
         },
         false, previous},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryDirectory work;
        const fs::path path = work / "pharmacy.cereal";
        writeFile(path, previous);
        std::ostringstream notices;
        DatabaseFile file(path.string(), "pharmacy", notices);
        Catalogue catalogue;
        c.before(file, catalogue, path);
        if (&c.after == &emptied) {
            // Emptied by the run itself.
            while (!catalogue.getCatalogue().empty()) {
                catalogue.removeDescriptions(catalogue.getCatalogue().front().getName());
            }
        }
        const std::string before = readFile(path);
        ASSERT_TRUE(file.save(catalogue));
        EXPECT_EQ(readFile(path), c.after);
        const std::vector<std::string> backups = backupsIn(work.path());
        if (c.backup) {
            ASSERT_EQ(backups.size(), 1U);
            EXPECT_EQ(notices.str(), "The previous " + path.string() + " is kept as " +
                                         (work / backups[0]).string() + "\n");
            EXPECT_EQ(readFile(work / backups[0]), before);
        } else {
            EXPECT_EQ(notices.str(), "");
            EXPECT_TRUE(backups.empty());
        }
        // What this run saved is a version it knows.
        notices.str("");
        ASSERT_TRUE(file.save(catalogue));
        EXPECT_EQ(notices.str(), "");
        EXPECT_EQ(readFile(path), c.after);
    }
}

// ---- The files beside it ----------------------------------------------------

// The ledger's room for a save's entries is reserved before the file is
// replaced: a disk too full for them fails the save with the file as it was
// and the changes kept; a file system that reserves nothing lets it go on.
TEST_F(DatabaseFileTest, ADiskWithoutRoomForTheLedgerFailsTheSaveBeforeTheFile) {
    const struct {
        const char* name;
        int error;
        bool saved;
    } cases[] = {{"no room", ENOSPC, false}, {"no reservation", EOPNOTSUPP, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        static int error;
        error = c.error;
        const std::string before = encode(layout::twoDrugs());
        writeFile(database(), before);
        messages.str("");
        DatabaseFile file(database().string(), "pharmacy", messages);
        Catalogue pharmacy;
        file.load(pharmacy);
        pharmacy.removeDescriptions("Aspirin");
        databaseSystemCalls().reserveBeyond = [](int, off_t, off_t) {
            errno = error;
            return -1;
        };
        const bool saved = file.save(pharmacy);
        databaseSystemCalls() = realSystemCalls();
        EXPECT_EQ(saved, c.saved) << messages.str();
        if (c.saved) {
            EXPECT_NE(readFile(database()), before);
            continue;
        }
        EXPECT_EQ(messages.str(), database().string() + " was not saved (its ledger " +
                                      (folder / "pharmacy.ledger").string() +
                                      " has no room for the entries: " + std::strerror(ENOSPC) +
                                      "); the previous file is unchanged\n");
        EXPECT_EQ(readFile(database()), before);
        EXPECT_FALSE(fs::exists(folder / "pharmacy.ledger"));
        // The changes are kept: the next save, with room, records them.
        ASSERT_TRUE(file.save(pharmacy)) << messages.str();
        EXPECT_NE(readFile(folder / "pharmacy.ledger").find("\"remove-drug\",\"drug\":\"Aspirin\""),
                  std::string::npos);
        fs::remove(folder / "pharmacy.ledger");
    }
}

// Where a save cannot make a file beside the database file (its lock file, its
// temporary, its ledger), a folder that takes no new file lets it go on
// without that file, saying so; a full disk fails it with the disk's reason
// before anything is written, the changes kept for a save that has room.
TEST_F(DatabaseFileTest, AFullDiskFailsTheSaveWhereAFolderThatTakesNoNewFileLetsItGoOn) {
    const std::string path = database().string();
    const std::string lockFile = path + ".lock";
    const std::string ledger = (folder / "pharmacy.ledger").string();
    const auto failed = [&](const std::string& reason) {
        return path + " was not saved (" + reason + "); the previous file is unchanged\n";
    };
    const struct {
        const char* name;
        const char* made; // how the name of the file that cannot be made ends
        int error;
        bool saved;
        std::string said;
    } cases[] = {
        {"the lock file on a full disk", ".lock", ENOSPC, false,
         failed("its lock file " + lockFile + " cannot be opened: " + std::strerror(ENOSPC))},
        {"the lock file over quota", ".lock", EDQUOT, false,
         failed("its lock file " + lockFile + " cannot be opened: " + std::strerror(EDQUOT))},
        {"the lock file in a read-only folder", ".lock", EROFS, true,
         "No lock file " + lockFile + " could be made (" + std::strerror(EROFS) + "); " + path +
             " is saved without its lock\n"},
        {"the temporary on a full disk", ".tmp", ENOSPC, false,
         failedFirstWrite + failed(std::strerror(ENOSPC))},
        {"the temporary in a read-only folder", ".tmp", EROFS, true,
         "No copy of " + path + " could be kept (" + std::strerror(EROFS) +
             "); it is written in place\n"},
        {"the ledger on a full disk", ".ledger", ENOSPC, false,
         failed("its ledger " + ledger + " cannot be opened: " + std::strerror(ENOSPC))},
        {"the ledger in a read-only folder", ".ledger", EROFS, true,
         "No ledger " + ledger + " can be made (" + std::strerror(EROFS) +
             "); the changes saved are not recorded\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        static const char* made;
        static int error;
        made = c.made;
        error = c.error;
        const std::string before = encode(layout::twoDrugs());
        writeFile(database(), before);
        messages.str("");
        // From before the load, which makes the lock file otherwise.
        databaseSystemCalls().open = [](const char* name, int flags, mode_t mode) {
            if ((flags & O_CREAT) != 0 && std::string_view(name).find(made) != std::string::npos) {
                errno = error;
                return -1;
            }
            return realSystemCalls().open(name, flags, mode);
        };
        DatabaseFile file(path, "pharmacy", messages);
        Catalogue pharmacy;
        file.load(pharmacy);
        pharmacy.removeDescriptions("Aspirin");
        const bool saved = file.save(pharmacy);
        databaseSystemCalls() = realSystemCalls();
        EXPECT_EQ(saved, c.saved);
        EXPECT_EQ(messages.str(), c.said);
        EXPECT_TRUE(temporariesIn(folder.path()).empty());
        if (c.saved) {
            EXPECT_NE(readFile(database()), before);
        } else {
            EXPECT_EQ(readFile(database()), before);
            EXPECT_FALSE(fs::exists(ledger));
            // The changes are kept: the next save, with room, records them.
            ASSERT_TRUE(file.save(pharmacy)) << messages.str();
            EXPECT_NE(readFile(ledger).find("\"remove-drug\",\"drug\":\"Aspirin\""),
                      std::string::npos);
        }
        fs::remove_all(folder.path());
        fs::create_directory(folder.path());
    }
}

// ---- A write command's save -------------------------------------------------

// A write command's save tells what became of it: saved, its ledger's lines
// naming the program it was given; refused by its change, with the change's
// own code, whatever it is (0 too), nothing written; or not saved, and why.
TEST_F(DatabaseFileTest, AWriteCommandsSaveTellsWhatBecameOfIt) {
    const std::string path = database().string();
    const std::string ledger = (folder / "pharmacy.ledger").string();
    const std::string before = encode(layout::twoDrugs());
    layout::Catalogue withoutAspirin = layout::twoDrugs();
    withoutAspirin.drugs.erase(withoutAspirin.drugs.begin());
    const auto failed = [&](const std::string& reason) {
        return path + " was not saved (" + reason + "); the previous file is unchanged\n";
    };
    const struct {
        const char* name;
        std::function<void()> setUp;
        WriteDecision decision;
        WriteResult result;
        std::string said;
        std::string after;
    } cases[] = {
        {"saved",
         [] {},
         WriteDecision::goAhead(),
         {WriteOutcome::saved},
         "",
         encode(withoutAspirin)},
        {"refused", [] {}, WriteDecision::refuse(7), {WriteOutcome::refused, 7}, "", before},
        {"refused with the code 0",
         [] {},
         WriteDecision::refuse(0),
         {WriteOutcome::refused, 0},
         "",
         before},
        {"no lock: a lock file of two links",
         [&] {
             writeFile(path + ".lock", "");
             fs::create_hard_link(path + ".lock", folder / "other");
         },
         WriteDecision::goAhead(),
         {WriteOutcome::notSaved},
         failed("its lock file " + path + ".lock is not the program's own: it has 2 links"),
         before},
        {"the save fails: a full disk for its temporary",
         [] {
             databaseSystemCalls().open = [](const char* name, int flags, mode_t mode) {
                 if ((flags & O_CREAT) != 0 && std::string_view(name).ends_with(".tmp")) {
                     errno = ENOSPC;
                     return -1;
                 }
                 return realSystemCalls().open(name, flags, mode);
             };
         },
         WriteDecision::goAhead(),
         {WriteOutcome::notSaved},
         failedFirstWrite + failed(std::strerror(ENOSPC)),
         before},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(database(), before);
        messages.str("");
        c.setUp();
        Catalogue catalogue;
        const WriteResult result = saveFromWriteCommand(
            path, "restock", catalogue,
            [&](Catalogue& loaded, const LoadResult&, std::vector<AddedLot>&) {
                loaded.removeDescriptions("Aspirin");
                return c.decision;
            },
            messages);
        databaseSystemCalls() = realSystemCalls();
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(messages.str(), c.said);
        EXPECT_EQ(readFile(database()), c.after);
        if (result.outcome == WriteOutcome::saved) {
            EXPECT_NE(readFile(ledger).find(R"("program":"restock")"), std::string::npos);
        } else {
            EXPECT_FALSE(fs::exists(ledger));
        }
        fs::remove_all(folder.path());
        fs::create_directory(folder.path());
    }
}

// The same for a write command's save, whose lock, load and change come
// before the save itself: it fails with the reason and never ends the run.
TEST_F(DatabaseFileTest, OutOfMemoryInAWriteCommandsSaveLeavesThePreviousFile) {
    const std::string previous = encode(outOfMemoryCatalogue('a'));
    const layout::Catalogue next = outOfMemoryCatalogue('b');
    for (std::size_t k = 1;; ++k) {
        SCOPED_TRACE("allocation " + std::to_string(k) + " fails");
        TemporaryDirectory work;
        const fs::path path = work / "pharmacy.cereal";
        writeFile(path, previous);
        std::ostringstream notices;
        Catalogue catalogue;
        // Made before the seam counts: only the command's own allocations fail.
        const WriteCommandChange replace = [&](Catalogue& loadedCatalogue, const LoadResult&,
                                               std::vector<AddedLot>&) {
            loaded(loadedCatalogue, next);
            return WriteDecision::goAhead();
        };
        const std::string name = path.string();
        failing_allocation::failAt(k);
        const WriteResult result =
            saveFromWriteCommand(name, "pharmacy-db", catalogue, replace, notices);
        const bool failedOne = failing_allocation::made() >= k;
        failing_allocation::failAt(0);
        if (!failedOne || result.outcome == WriteOutcome::saved) {
            ASSERT_EQ(result.outcome, WriteOutcome::saved) << notices.str();
            EXPECT_TRUE(readFile(path) == encode(next));
            if (!failedOne) {
                break;
            }
            continue;
        }
        EXPECT_EQ(result.outcome, WriteOutcome::notSaved);
        if (notices.str().find(" is saved, but ") != std::string::npos) {
            // It failed at the ledger's append, once the file was in place.
            EXPECT_TRUE(readFile(path) == encode(next));
            continue;
        }
        EXPECT_TRUE(readFile(path) == previous) << "the file holds the new catalogue";
        EXPECT_TRUE(notices.str().ends_with(
            path.string() +
            " was not saved (Cannot allocate memory); the previous file is unchanged\n"))
            << notices.str();
        EXPECT_TRUE(temporariesIn(work.path()).empty());
    }
}

} // namespace
