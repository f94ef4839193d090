// The database file's save through the file system: a missing file, a
// directory or a link in its place, saves that fail and say why in one form
// with the previous file kept, memory that runs out anywhere in a save, and
// whatever a save may not replace. (Every system call of a load and a save
// made to fail in turn, through the menu: tests/menu/save_faults_test.cpp.)
#include "database_file_fixture.h"

#include "system_calls.h"

#include "expected_output.h"
#include "failing_allocation.h"
#include "failing_digest.h"
#include "store/ledger_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

using layout::catalogueOf;
using layout::encode;
using layout::Encoder;
using layout::richCatalogue;
using layout::smallCatalogue;

// ---- Missing file, directory in its place, links, saving twice --------------

TEST_F(DatabaseFileTest, MissingFileStartsEmptyAndTheFirstSaveCreatesIt) {
    Catalogue pharmacy;
    EXPECT_EQ(loadDatabase(pharmacy, database().string()).outcome, LoadOutcome::fileMissing);

    const ProgramRun run = runProgram(folder.path(), "y\n9\n11\n");
    EXPECT_EQ(run.out, startQuestion + "No database file found, the catalogue starts empty\n" +
                           menu + menu + closing);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(readFile(database()), std::string(16, '\0'));
    EXPECT_EQ(folderEntries(), (std::set<std::string>{"pharmacy.cereal", "pharmacy.cereal.lock",
                                                      "pharmacy.ledger"}));
}

TEST_F(DatabaseFileTest, DirectoryInPlaceOfTheFile) {
    fs::create_directory(database());

    const ProgramRun load = runProgram(folder.path(), "y\n11\n");
    EXPECT_EQ(load.out, startQuestion + closing);
    EXPECT_EQ(load.err, readError(8, 0) + "\n");
    EXPECT_EQ(load.exitStatus, 1);

    const ProgramRun save = runProgram(folder.path(), "n\n9\n11\n");
    EXPECT_EQ(save.out, startQuestion + menu + menu + closing);
    EXPECT_EQ(save.err, notReadNotice + failedFirstWrite + notSaved(std::strerror(EISDIR)));
    EXPECT_EQ(save.exitStatus, 0);
    EXPECT_TRUE(fs::is_directory(database()));
    EXPECT_TRUE(fs::is_empty(database()));
    EXPECT_EQ(folderEntries(), (std::set<std::string>{"pharmacy.cereal", "pharmacy.cereal.lock"}));
}

// A database file that is a symbolic link to a file elsewhere stays a link: the
// save replaces the file it points to, and leaves nothing behind in either folder.
TEST_F(DatabaseFileTest, SaveThroughASymbolicLinkReplacesTheFileItPointsTo) {
    const fs::path elsewhere = folder / "shared";
    fs::create_directory(elsewhere);
    const fs::path real = elsewhere / "real.cereal";
    writeFile(real, encode(smallCatalogue()));
    fs::create_symlink(real, database());

    const ProgramRun run = runProgram(folder.path(), "y\n6\nName\n9\n11\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_TRUE(fs::is_symlink(database()));
    layout::Catalogue emptied = smallCatalogue();
    emptied.drugs.clear();
    EXPECT_EQ(readFile(real), encode(emptied));
    // The lock file and the ledger stand beside the file the link leads to,
    // which every name of it finds.
    EXPECT_EQ(folderEntries(), (std::set<std::string>{"pharmacy.cereal", "shared"}));
    EXPECT_EQ(entriesOf(elsewhere),
              (std::set<std::string>{"real.cereal", "real.cereal.lock", "real.ledger"}));
}

TEST_F(DatabaseFileTest, SavingTwiceLeavesTheSecondState) {
    layout::Catalogue before = richCatalogue();
    before.drugs[1].name = "Zeta\tdrug"; // every description but the last goes
    fs::create_directory(folder / "out_of_stock");
    writeFile(database(), encode(before));

    const ProgramRun run = runProgram(folder.path(), "y\n9\n6\nZeta\tdrug\n10\n");
    EXPECT_EQ(run.out, startQuestion + menu + menu + "Please enter a drug name\n" + menu +
                           "Out of stock file has been set up\n" + closing);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exitStatus, 0);
    layout::Catalogue after = before;
    after.drugs = {before.drugs.back()};
    EXPECT_EQ(readFile(database()), encode(after));
    EXPECT_TRUE(backupsIn(folder.path()).empty());
}

// ---- Failed saves -----------------------------------------------------------

// A write that fails part way, made real with a file-size limit; the
// previous file must survive and the menu come back.
TEST_F(DatabaseFileTest, FailedSaveKeepsThePreviousFileAndReturnsToTheMenu) {
    constexpr rlim_t limit = 64 << 10;
    enum class Failure { atFlush, atWrite };
    const struct {
        const char* name;
        Failure failure;
        const char* choice;
    } cases[] = {
        {"flush of a buffered catalogue, choice 9", Failure::atFlush, "9"},
        {"flush of a buffered catalogue, choice 10", Failure::atFlush, "10"},
        {"write of an 8 MiB text", Failure::atWrite, "9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryDirectory work;
        fs::create_directory(work / "out_of_stock");
        layout::Catalogue previous = smallCatalogue();
        const std::size_t textSize = c.failure == Failure::atWrite ? 8U << 20 : 200U << 10;
        previous.drugs[0].indications = std::string(textSize, 'i');
        const std::string bytes = encode(previous);
        writeFile(work / "pharmacy.cereal", bytes);

        RunOptions options;
        options.fileSizeLimit = limit;
        const ProgramRun run = runProgram(work.path(), "y\n"s + c.choice + "\n11\n", options);

        const std::string report = c.choice == "10"s ? "Out of stock file has been set up\n" : "";
        EXPECT_EQ(run.out, startQuestion + menu + report + menu + closing);
        EXPECT_EQ(run.exitStatus, 0);
        EXPECT_EQ(readFile(work / "pharmacy.cereal"), bytes);
        EXPECT_TRUE(temporariesIn(work.path()).empty());
        const std::string failureLine = notSaved(std::strerror(EFBIG));
        ASSERT_TRUE(run.err.ends_with(failureLine)) << run.err;
        const std::string writeError = run.err.substr(0, run.err.size() - failureLine.size());
        if (c.failure == Failure::atFlush) {
            // The whole catalogue is in the one block written at the end.
            EXPECT_EQ(writeError, "Failed to write " + std::to_string(bytes.size()) +
                                      " bytes to output stream! Wrote 0\n");
        }
        if (c.failure == Failure::atWrite) {
            // The failing write is the big text's; how much of it went in
            // depends on the buffering.
            const std::string head =
                "Failed to write " + std::to_string(textSize) + " bytes to output stream! Wrote ";
            ASSERT_TRUE(writeError.starts_with(head)) << writeError;
            ASSERT_TRUE(writeError.ends_with("\n")) << writeError;
            const std::string wrote =
                writeError.substr(head.size(), writeError.size() - head.size() - 1);
            ASSERT_FALSE(wrote.empty());
            EXPECT_EQ(wrote.find_first_not_of("0123456789"), std::string::npos) << wrote;
            EXPECT_LT(std::stoull(wrote), textSize);
        }
    }
}

// Every failed save ends with one line: the file, the reason, and what became
// of the previous content.
TEST_F(DatabaseFileTest, FailedSaveSaysWhyInOneForm) {
    Catalogue pharmacy;
    {
        SCOPED_TRACE("a working folder that is gone");
        const fs::path gone = folder / "gone";
        fs::create_directory(gone);
        fs::remove(gone);
        DatabaseFile file((gone / "pharmacy.cereal").string(), "pharmacy", messages);
        EXPECT_FALSE(file.save(pharmacy));
        EXPECT_EQ(messages.str(), failedFirstWrite + (gone / "pharmacy.cereal").string() +
                                      " was not saved (" + std::strerror(ENOENT) +
                                      "); the previous file is unchanged\n");
    }
    {
        SCOPED_TRACE("every temporary name held by a live save");
        messages.str("");
        writeFile(database(), "previous");
        std::vector<int> held;
        for (int i = 0; i < 100; ++i) {
            const fs::path name =
                folder / ("pharmacy.cereal.tmp" + (i == 0 ? ""s : std::to_string(i)));
            const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::flock(fd, LOCK_EX), 0);
            held.push_back(fd);
        }
        DatabaseFile file(database().string(), "pharmacy", messages);
        EXPECT_FALSE(file.save(pharmacy));
        EXPECT_EQ(messages.str(),
                  failedFirstWrite + database().string() +
                      " was not saved (every temporary name beside it is taken by another run); "
                      "the previous file is unchanged\n");
        EXPECT_EQ(readFile(database()), "previous");
        EXPECT_EQ(temporariesIn(folder.path()).size(), 100U); // another run's: left alone
        for (const int fd : held) {
            ::close(fd);
        }
        // Once no run holds them they are reclaimed.
        messages.str("");
        EXPECT_TRUE(file.save(pharmacy));
        EXPECT_TRUE(temporariesIn(folder.path()).empty());
    }
}

// A write that takes nothing (a device that is full for ever) fails the save
// with EIO once, instead of being asked again for ever; the previous file stays.
TEST_F(DatabaseFileTest, WriteThatTakesNothingFailsTheSave) {
    static int writes;
    writes = 0;
    SystemCalls& calls = databaseSystemCalls();
    calls.write = [](int, const void*, std::size_t) -> ssize_t {
        ++writes;
        return 0;
    };
    writeFile(database(), "previous");
    Catalogue pharmacy;
    const bool saved = save(pharmacy, database());
    calls = realSystemCalls();
    EXPECT_FALSE(saved);
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(messages.str(), "Failed to write 16 bytes to output stream! Wrote 0\n" +
                                  database().string() +
                                  " was not saved (Input/output error); "
                                  "the previous file is unchanged\n");
    EXPECT_EQ(readFile(database()), "previous");
}

// ---- Out of memory ----------------------------------------------------------

// For k = 1, 2, ... the k-th allocation of a save throws std::bad_alloc: the
// save fails with the reason, before anything is overwritten, and the file
// keeps every byte; once k passes the save's allocations, it saves.
TEST_F(DatabaseFileTest, OutOfMemoryAnywhereInASaveLeavesThePreviousFile) {
    const std::string previous = encode(outOfMemoryCatalogue('a'));
    const layout::Catalogue next = outOfMemoryCatalogue('b');
    for (const bool secondLink : {false, true}) {
        SCOPED_TRACE(secondLink ? "written in place" : "replaced by a rename");
        for (std::size_t k = 1;; ++k) {
            SCOPED_TRACE("allocation " + std::to_string(k) + " fails");
            TemporaryDirectory work;
            const fs::path path = work / "pharmacy.cereal";
            writeFile(path, previous);
            if (secondLink) {
                fs::create_hard_link(path, work / "other name");
            }
            std::ostringstream notices;
            DatabaseFile file(path.string(), "pharmacy", notices);
            Catalogue current;
            ASSERT_EQ(file.load(current).outcome, LoadOutcome::loaded);
            Catalogue replacement;
            loaded(replacement, next);
            failing_allocation::failAt(k);
            const bool saved = file.save(replacement);
            const bool failedOne = failing_allocation::made() >= k;
            failing_allocation::failAt(0);
            if (!failedOne) {
                ASSERT_TRUE(saved) << notices.str();
                EXPECT_TRUE(readFile(path) == encode(next));
                break;
            }
            if (saved) {
                // The allocation that failed was not one the save needed.
                EXPECT_TRUE(readFile(path) == encode(next));
                continue;
            }
            if (notices.str().find(" is saved, but ") != std::string::npos) {
                // It failed at the ledger's append, once the file was in place.
                EXPECT_TRUE(readFile(path) == encode(next));
                continue;
            }
            EXPECT_TRUE(readFile(path) == previous) << "the file holds the new catalogue";
            // A backup made before the failure holds the previous catalogue
            // too (its notice may itself have run out of memory).
            for (const std::string& backup : backupsIn(work.path())) {
                EXPECT_TRUE(readFile(work / backup) == previous) << backup;
            }
            EXPECT_TRUE(notices.str().ends_with(
                path.string() +
                " was not saved (Cannot allocate memory); the previous file is unchanged\n"))
                << notices.str();
            EXPECT_TRUE(temporariesIn(work.path()).empty());
        }
    }
}

// For k = 1, 2, ... libcrypto refuses the k-th step of a save's SHA-256 (of
// the catalogue as it is written, or of the ledger's lines): the save fails
// with the reason before anything is overwritten, the file keeping every
// byte, or, where the file was in place already, the save stands and its
// ledger says why it is not recorded; once k passes the save's steps, it
// saves. Never an exception out of the save.
TEST_F(DatabaseFileTest, ASha256StepRefusedAnywhereInASaveFailsItCleanly) {
    using failing_digest::Step;
    // Some 5 MB, several of the hash's blocks: a failure of the hash's
    // thread may be raised as the catalogue is written, or after.
    const auto catalogueOf = [](char fill) {
        layout::Catalogue catalogue;
        for (int i = 0; i < 10; ++i) {
            layout::Description description;
            description.name = std::string(512 * 1024, fill) + std::to_string(i);
            description.lots = {{description.name, "L" + std::to_string(i), "m", "e", i}};
            catalogue.drugs.push_back(description);
        }
        return catalogue;
    };
    const std::string previous = encode(catalogueOf('a'));
    const layout::Catalogue next = catalogueOf('b');
    for (const Step step : {Step::update, Step::finish}) {
        for (std::size_t k = 1;; ++k) {
            SCOPED_TRACE((step == Step::update ? "update " : "finish ") + std::to_string(k) +
                         " fails");
            TemporaryDirectory work;
            const fs::path path = work / "pharmacy.cereal";
            writeFile(path, previous);
            std::ostringstream notices;
            DatabaseFile file(path.string(), "pharmacy", notices);
            Catalogue current;
            ASSERT_EQ(file.load(current).outcome, LoadOutcome::loaded);
            Catalogue replacement;
            loaded(replacement, next);
            failing_digest::failAt(step, k);
            const bool saved = file.save(replacement);
            const bool failedOne = failing_digest::made() >= k;
            failing_digest::failAt(Step::update, 0);
            if (!failedOne) {
                ASSERT_TRUE(saved) << notices.str();
                EXPECT_TRUE(readFile(path) == encode(next));
                break;
            }
            if (notices.str().find(" is saved, but ") != std::string::npos) {
                EXPECT_TRUE(readFile(path) == encode(next));
                EXPECT_TRUE(notices.str().starts_with(
                    (work / "pharmacy.ledger").string() +
                    " could not be written (SHA-256 could not be computed); " + path.string() +
                    " is saved, but "))
                    << notices.str();
                continue;
            }
            EXPECT_FALSE(saved);
            EXPECT_TRUE(readFile(path) == previous) << "the file holds the new catalogue";
            EXPECT_EQ(notices.str(), path.string() + " was not saved (SHA-256 could not be "
                                                     "computed); the previous file is unchanged\n");
            EXPECT_TRUE(temporariesIn(work.path()).empty());
        }
    }
}

// ---- What a save may not replace --------------------------------------------

struct SpecialFile {
    const char* name;
    std::function<void(const TemporaryDirectory&)> setUp;
    std::string err;
    std::function<void(const TemporaryDirectory&)> check;
    std::string made = ""; // a new entry of the folder besides the database file and backups
    bool backup = false;   // whether the previous content is kept under a backup name
    std::vector<std::string> reclaimed = {}; // stale temporary files the save removes
    std::string behind = "pharmacy.cereal";  // the file the lock file and ledger stand beside
};

void runSpecialFileCases(const std::vector<SpecialFile>& cases) {
    const std::string saved = encode(layout::Catalogue{});
    for (const SpecialFile& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryDirectory work;
        c.setUp(work);
        std::set<std::string> entriesBefore = entriesOf(work.path());
        entriesBefore.insert("pharmacy.cereal");
        entriesBefore.insert(c.behind + ".lock");
        const std::string ledgerName =
            fs::path(ledgerFileName((work / c.behind).string())).filename().string();
        if (!c.made.empty()) {
            entriesBefore.insert(c.made);
        }
        for (const std::string& name : c.reclaimed) {
            entriesBefore.erase(name);
        }

        // Whatever stands at the name (a link to nothing does not) is to be replaced.
        struct stat found {};
        const std::string notice =
            ::stat((work / "pharmacy.cereal").c_str(), &found) == 0 ? notReadNotice : "";
        const ProgramRun run = runProgram(work.path(), "n\n9\n11\n");
        EXPECT_EQ(run.out, startQuestion + menu + menu + closing);
        EXPECT_EQ(run.exitStatus, 0);
        const std::vector<std::string> backups = backupsIn(work.path());
        if (c.backup) {
            ASSERT_EQ(backups.size(), 1U);
            EXPECT_EQ(run.err, notice + backupNotice(backups[0]) + c.err);
            EXPECT_EQ(readFile(work / backups[0]), "previous");
            entriesBefore.insert(backups[0]);
        } else {
            EXPECT_TRUE(backups.empty());
            EXPECT_EQ(run.err, notice + c.err);
        }
        if (c.err.empty() && !fs::is_character_file(work / "pharmacy.cereal")) {
            EXPECT_EQ(readFile(work / "pharmacy.cereal"), saved);
        }
        c.check(work);
        if (c.err.empty()) {
            entriesBefore.insert(ledgerName); // made by the save
        }
        EXPECT_EQ(entriesOf(work.path()), entriesBefore);
    }
}

// A save replaces the database file by renaming a finished copy over it only
// where the rename changes nothing else; whatever else the name leads to is
// written through the name, after its content is kept under a backup name,
// and files that are not the database's are left alone.
TEST_F(DatabaseFileTest, SaveLeavesWhatItMayNotReplaceAsItIs) {
    const std::string saved = encode(layout::Catalogue{});
    runSpecialFileCases({
        {"a file with a second hard link",
         [](const TemporaryDirectory& work) {
             writeFile(work / "pharmacy.cereal", "previous");
             fs::create_hard_link(work / "pharmacy.cereal", work / "other name");
         },
         "",
         [&saved](const TemporaryDirectory& work) {
             EXPECT_EQ(readFile(work / "other name"), saved);
             EXPECT_EQ(fs::hard_link_count(work / "pharmacy.cereal"), 2U);
         },
         "", true},
        {"a link to a file yet to be made",
         [](const TemporaryDirectory& work) {
             fs::create_symlink("made by the save", work / "pharmacy.cereal");
         },
         "",
         [&saved](const TemporaryDirectory& work) {
             EXPECT_TRUE(fs::is_symlink(work / "pharmacy.cereal"));
             EXPECT_EQ(readFile(work / "made by the save"), saved);
         },
         "made by the save",
         false,
         {},
         "made by the save"},
        {"a link into a folder that does not exist",
         [](const TemporaryDirectory& work) {
             fs::create_symlink("missing/file", work / "pharmacy.cereal");
         },
         failedFirstWrite + notSaved(std::strerror(ENOENT)),
         [](const TemporaryDirectory& work) {
             EXPECT_TRUE(fs::is_symlink(work / "pharmacy.cereal"));
             EXPECT_FALSE(fs::exists(work / "missing"));
         }},
        // A stale temporary file of the user's own is reclaimed; what is not
        // a plain file of the user's own stays.
        {"the temporary file's names taken already",
         [](const TemporaryDirectory& work) {
             writeFile(work / "pharmacy.cereal", "previous");
             writeFile(work / "pharmacy.cereal.tmp", "a save killed outright");
             fs::create_directory(work / "pharmacy.cereal.tmp1");
             writeFile(work / "victim", "somebody else's file");
             fs::create_symlink("victim", work / "pharmacy.cereal.tmp2");
             writeFile(work / "pharmacy.cereal.tmp3", "linked");
             fs::create_hard_link(work / "pharmacy.cereal.tmp3", work / "kept");
             writeFile(work / "pharmacy.cereal.tmp4", "old naming");
         },
         "",
         [](const TemporaryDirectory& work) {
             EXPECT_TRUE(fs::is_empty(work / "pharmacy.cereal.tmp1"));
             EXPECT_EQ(readFile(work / "victim"), "somebody else's file");
             EXPECT_TRUE(fs::is_symlink(work / "pharmacy.cereal.tmp2"));
             EXPECT_EQ(readFile(work / "pharmacy.cereal.tmp3"), "linked");
         },
         "",
         true,
         {"pharmacy.cereal.tmp", "pharmacy.cereal.tmp4"}},
    });
}

TEST_F(DatabaseFileTest, SaveLeavesAnotherUsersFileAndADeviceAsTheyAre) {
    if (!fullRoot()) {
        GTEST_SKIP() << "making another user's file and a device node needs root with the right "
                        "to switch users";
    }
    runSpecialFileCases({
        {"a file of another user",
         [](const TemporaryDirectory& work) {
             writeFile(work / "pharmacy.cereal", "previous");
             ASSERT_EQ(::chown((work / "pharmacy.cereal").c_str(), unprivilegedId, unprivilegedId),
                       0);
         },
         "",
         [](const TemporaryDirectory& work) {
             struct stat status {};
             ASSERT_EQ(::stat((work / "pharmacy.cereal").c_str(), &status), 0);
             EXPECT_EQ(status.st_uid, unprivilegedId);
             EXPECT_EQ(status.st_gid, unprivilegedId);
         },
         "", true},
        {"a link to a device",
         [](const TemporaryDirectory& work) {
             ASSERT_EQ(::mknod((work / "null").c_str(), S_IFCHR | 0666, ::makedev(1, 3)), 0);
             fs::create_symlink("null", work / "pharmacy.cereal");
         },
         "",
         [](const TemporaryDirectory& work) {
             EXPECT_TRUE(fs::is_character_file(work / "null"));
             EXPECT_TRUE(fs::is_symlink(work / "pharmacy.cereal"));
             EXPECT_EQ(readFile(work / "pharmacy.cereal"), "");
         }},
        {"another user's temporary file",
         [](const TemporaryDirectory& work) {
             writeFile(work / "pharmacy.cereal", "previous");
             writeFile(work / "pharmacy.cereal.tmp", "theirs");
             ASSERT_EQ(
                 ::chown((work / "pharmacy.cereal.tmp").c_str(), unprivilegedId, unprivilegedId),
                 0);
         },
         "",
         [](const TemporaryDirectory& work) {
             EXPECT_EQ(readFile(work / "pharmacy.cereal.tmp"), "theirs");
         },
         "", true},
    });
}

// Run as a user that file permissions bind (as `nobody` when the tests run as
// root): the save may write what that user may write, and no more.
TEST_F(DatabaseFileTest, PermissionsBindTheSaveAsTheyBindTheUser) {
    if (!unprivilegedRunsPossible()) {
        GTEST_SKIP() << "running as root without the right to become an unprivileged user";
    }
    const std::string previous = encode(smallCatalogue());
    layout::Catalogue emptied = smallCatalogue();
    emptied.drugs.clear();
    const std::string reportMessage = "Out of stock file has been set up\n";
    const struct {
        const char* name;
        fs::perms folderMode;
        bool fileExists;
        fs::perms fileMode;
        const char* input;
        std::string out;
        std::string err;
        std::string fileAfter;
    } cases[] = {
        {"a read-only file in a writable folder", fs::perms::all, true,
         fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read,
         "y\n6\nName\n9\n11\n",
         startQuestion + menu + "Please enter a drug name\n" + menu + menu + closing,
         failedFirstWrite + notSaved(std::strerror(EACCES)), previous},
        {"a writable file in a read-only folder", fs::perms(0555), true, fs::perms(0644),
         "y\n6\nName\n9\n11\n",
         startQuestion + menu + "Please enter a drug name\n" + menu + menu + closing,
         "No lock file pharmacy.cereal.lock could be made ("s + std::strerror(EACCES) +
             "); pharmacy.cereal is saved without its lock\n"
             "No copy of pharmacy.cereal could be kept (" +
             std::strerror(EACCES) +
             "); it is written in place\n"
             "No ledger pharmacy.ledger can be made (" +
             std::strerror(EACCES) + "); the changes saved are not recorded\n",
         encode(emptied)},
        {"a folder that cannot be listed, quit and save", fs::perms(0333), false, fs::perms::none,
         "n\n10\n", startQuestion + menu + reportMessage + closing, "",
         encode(layout::Catalogue{})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryDirectory work;
        fs::create_directory(work / "out_of_stock");
        fs::permissions(work / "out_of_stock", fs::perms::all);
        if (c.fileExists) {
            writeFile(work / "pharmacy.cereal", previous);
            fs::permissions(work / "pharmacy.cereal", c.fileMode);
            // Run as root, the writable file is the unprivileged user's own;
            // the read-only one stays root's.
            if (::geteuid() == 0 && (c.fileMode & fs::perms::owner_write) != fs::perms::none) {
                ASSERT_EQ(
                    ::chown((work / "pharmacy.cereal").c_str(), unprivilegedId, unprivilegedId), 0);
            }
        }
        fs::permissions(work.path(), c.folderMode);

        RunOptions options;
        options.unprivileged = true;
        const ProgramRun run = runProgram(work.path(), c.input, options);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(run.exitStatus, 0);
        EXPECT_EQ(readFile(work / "pharmacy.cereal"), c.fileAfter);
        fs::permissions(work.path(), fs::perms::owner_all, fs::perm_options::add);
        std::set<std::string> entries{"out_of_stock", "pharmacy.cereal"};
        if (c.folderMode != fs::perms(0555)) {
            entries.insert("pharmacy.cereal.lock"); // where the folder takes a new file
            if (c.err.empty()) {
                entries.insert("pharmacy.ledger"); // and the save is made
            }
        }
        EXPECT_EQ(entriesOf(work.path()), entries);
    }
}

} // namespace
