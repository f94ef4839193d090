// The lock file beside the database file: a save that gives up on a lock
// another run holds, a lock file that cannot be opened, the mark of a menu
// run and the write commands it refuses, and the lock file's own rights.
#include "store/save_lock.h"

#include "catalogue_layout.h"
#include "console_capture.h"
#include "file_layout.h"
#include "run_program.h"
#include "store/catalogue.h"
#include "store/codec.h"
#include "store/database_file.h"
#include "system_calls.h"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <pwd.h>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

std::string userName() {
    const passwd* entry = ::getpwuid(::geteuid());
    return entry != nullptr ? entry->pw_name : std::to_string(::geteuid());
}

std::string clock(std::time_t at, const char* format) {
    std::tm local{};
    localtime_r(&at, &local);
    std::array<char, 16> text{};
    std::strftime(text.data(), text.size(), format, &local);
    return text.data();
}

class SaveLockTest : public ::testing::Test {
protected:
    // The store prints nothing: what it has to say it returns.
    void TearDown() override { EXPECT_EQ(console.output(), ""); }
    ConsoleCapture console;
    TemporaryDirectory folder;
    std::string database() const { return (folder / "pharmacy.cereal").string(); }
    std::string lockFile() const { return (folder / "pharmacy.cereal.lock").string(); }
    std::ostringstream messages;
};

// Another run holds the lock (here: another open file description of this
// process, which flock treats as another run): the save waits its limit,
// then fails with the holder named and the file unchanged.
TEST_F(SaveLockTest, SaveGivesUpOnALockHeldPastItsWait) {
    writeFile(database(), "previous");
    const std::time_t before = std::time(nullptr);
    const SaveLock other = SaveLock::take(database());
    ASSERT_EQ(other.outcome(), SaveLock::Outcome::held);
    const std::time_t after = std::time(nullptr);

    DatabaseFile file(database(), "pharmacy", messages);
    file.lockWait = std::chrono::milliseconds(200);
    Catalogue pharmacy;
    EXPECT_FALSE(file.save(pharmacy));
    const auto line = [&](std::time_t at) {
        return database() +
               " was not saved (another run has held its lock for 200 milliseconds: " + "user " +
               userName() + ", process " + std::to_string(::getpid()) + ", since " +
               clock(at, "%H:%M:%S") + "); the previous file is unchanged\n";
    };
    EXPECT_TRUE(messages.str() == line(before) || messages.str() == line(after)) << messages.str();
    EXPECT_EQ(readFile(database()), "previous");
}

// The record of a process that has ended names nobody: the lock is held by
// another (here a descriptor of this test, through a record it did not
// write), which the message cannot name.
TEST_F(SaveLockTest, AHolderThatHasEndedIsNotNamed) {
    writeFile(database(), "previous");
    const pid_t ended = ::fork();
    if (ended == 0) {
        ::_exit(0);
    }
    ASSERT_GT(ended, 0);
    ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
    std::string record = "process " + std::to_string(ended) + " user 0 since 0";
    record.resize(63, ' ');
    writeFile(lockFile(), record + "\n" + std::string(63, ' ') + "\n");
    const int held = ::open(lockFile().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    DatabaseFile file(database(), "pharmacy", messages);
    file.lockWait = std::chrono::milliseconds(100);
    Catalogue pharmacy;
    EXPECT_FALSE(file.save(pharmacy));
    ::close(held);
    EXPECT_TRUE(messages.str().ends_with(
        " was not saved (another run has held its lock for 100 milliseconds: an unknown run); "
        "the previous file is unchanged\n"))
        << messages.str();
    EXPECT_EQ(readFile(database()), "previous");
}

// A record that names a run still alive that no longer holds the lock (it
// saved and went on) names nobody either: the holder now is another, here
// a child process that locked the file without writing a record.
TEST_F(SaveLockTest, ARunThatNoLongerHoldsTheLockIsNotNamed) {
    writeFile(database(), "previous");
    std::string record = "process " + std::to_string(::getpid()) + " user 0 since 0";
    record.resize(63, ' ');
    writeFile(lockFile(), record + "\n" + std::string(63, ' ') + "\n");
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
        const int held = ::open(lockFile().c_str(), O_RDONLY | O_CLOEXEC);
        if (held < 0 || ::flock(held, LOCK_EX) != 0 || ::write(ready[1], "x", 1) != 1) {
            ::_exit(1);
        }
        ::pause();
        ::_exit(0);
    }
    ASSERT_GT(holder, 0);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    DatabaseFile file(database(), "pharmacy", messages);
    file.lockWait = std::chrono::milliseconds(100);
    Catalogue pharmacy;
    EXPECT_FALSE(file.save(pharmacy));
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    EXPECT_TRUE(messages.str().ends_with("another run has held its lock for 100 milliseconds: an "
                                         "unknown run); the previous file is unchanged\n"))
        << messages.str();
}

// What stands at the lock file's name is not opened as one: the save fails
// with one line and leaves the file; a symbolic link is never followed.
TEST_F(SaveLockTest, LockFileThatCannotBeOpenedOrIsNotItsOwnFailsTheSave) {
    const struct {
        const char* name;
        void (*plant)(const std::string& lockFile, const std::string& database);
        std::string reason;        // the save's, after "its lock file NAME "
        std::string unusable = ""; // what the mark of the menu run says of it, if anything
    } cases[] = {
        {"a folder",
         [](const std::string& lock, const std::string&) { fs::create_directory(lock); },
         "cannot be opened: "s + std::strerror(EISDIR)},
        {"a FIFO",
         [](const std::string& lock, const std::string&) {
             ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0);
         },
         "is not the program's own: not a regular file", "not a regular file"},
        {"a symbolic link",
         [](const std::string& lock, const std::string&) { fs::create_symlink("elsewhere", lock); },
         "cannot be opened: "s + std::strerror(ELOOP)},
        {"a hard link of the database file",
         [](const std::string& lock, const std::string& database) {
             fs::create_hard_link(database, lock);
         },
         "is not the program's own: it has 2 links", "it has 2 links"},
        {"another user's file",
         [](const std::string& lock, const std::string&) {
             writeFile(lock, "");
             ASSERT_EQ(::chown(lock.c_str(), ::geteuid() + 1, static_cast<gid_t>(-1)), 0);
         },
         "is not the program's own: it belongs to another user", "it belongs to another user"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string(c.name) == "another user's file" && ::geteuid() != 0) {
            continue; // only root can give a file away
        }
        TemporaryDirectory work;
        const std::string path = (work / "pharmacy.cereal").string();
        writeFile(path, "previous");
        c.plant(path + ".lock", path);
        std::ostringstream said;
        DatabaseFile file(path, "pharmacy", said);
        Catalogue pharmacy;
        EXPECT_FALSE(file.save(pharmacy));
        const std::string marked =
            c.unusable.empty() ? ""
                               : "The lock file " + path + ".lock is not the program's own (" +
                                     c.unusable + "); " + path + " is read without it\n";
        EXPECT_EQ(said.str(), marked + path + " was not saved (its lock file " + path + ".lock " +
                                  c.reason + "); the previous file is unchanged\n");
        EXPECT_EQ(readFile(path), "previous");
        EXPECT_FALSE(fs::exists(work / "elsewhere"));
    }
}

// A lock file of the database file's owner serves another user's save (as
// root here, for a file given to another user); a menu run that only loads
// and quits never writes into a lock file that is not its own.
TEST_F(SaveLockTest, TheDatabaseOwnersLockFileServesAndNoOtherIsWrittenInto) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root can give a file to another user";
    }
    const std::string database = layout::encode(layout::twoDrugs());
    {
        TemporaryDirectory work;
        const std::string path = (work / "pharmacy.cereal").string();
        writeFile(path, database);
        writeFile(path + ".lock", "");
        const uid_t owner = ::geteuid() + 1;
        ASSERT_EQ(::chown(path.c_str(), owner, static_cast<gid_t>(-1)), 0);
        ASSERT_EQ(::chown((path + ".lock").c_str(), owner, static_cast<gid_t>(-1)), 0);
        std::ostringstream said;
        DatabaseFile file(path, "pharmacy", said);
        Catalogue pharmacy;
        file.load(pharmacy);
        EXPECT_TRUE(file.save(pharmacy)) << said.str();
    }
    TemporaryDirectory work;
    writeFile(work / "pharmacy.cereal", database);
    fs::create_hard_link(work / "pharmacy.cereal", work / "pharmacy.cereal.lock");
    const ProgramRun run = runProgram(work.path(), "y\n11\n");
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.err, "The lock file pharmacy.cereal.lock is not the program's own (it has 2 "
                       "links); pharmacy.cereal is read without it\n");
    EXPECT_EQ(readFile(work / "pharmacy.cereal"), database);
    // A reader of pharmacy-db's says so too, and reads.
    const ProgramRun read =
        runCommand(PHARMACY_DB_PROGRAM, {"stock", "--format", "csv"}, work.path());
    EXPECT_EQ(read.exitStatus, 0);
    EXPECT_TRUE(read.out.starts_with("drug,")) << read.out;
    EXPECT_EQ(read.err, "pharmacy-db: the lock file pharmacy.cereal.lock is not the program's own "
                        "(it has 2 links); pharmacy.cereal is read without it\n");
    EXPECT_EQ(readFile(work / "pharmacy.cereal"), database);
}

// A write command writes while a menu run has the file open; the run's next
// save merges its own changes onto what the command wrote.
TEST_F(SaveLockTest, WriteCommandWritesWhileAMenuRunHasTheFileOpen) {
    writeFile(database(), layout::encode(layout::twoDrugs()));
    const Drug delivered("Aspirin", "L9", "2026/01/01", "2028/01/01", 30);
    const auto deliver = [&](Catalogue& pharmacy, const LoadResult&, std::vector<AddedLot>&) {
        pharmacy.addLot(*pharmacy.findDescription("Aspirin"), delivered);
        return WriteDecision::goAhead();
    };
    DatabaseFile menu(database(), "pharmacy", messages);
    Catalogue counter;
    ASSERT_EQ(menu.load(counter).outcome, LoadOutcome::loaded);
    counter.removeDescriptions("Ibuprofen");
    Catalogue written;
    std::ostringstream said;
    EXPECT_EQ(saveFromWriteCommand(database(), "pharmacy-db", written, deliver, said).outcome,
              WriteOutcome::saved);
    EXPECT_EQ(said.str(), "");
    ASSERT_TRUE(menu.save(counter));
    EXPECT_EQ(messages.str(), "");
    layout::Catalogue expected = layout::twoDrugs();
    expected.drugs.pop_back(); // Ibuprofen, removed at the counter
    expected.drugs.front().lots.push_back({"Aspirin", "L9", "2026/01/01", "2028/01/01", 30});
    EXPECT_EQ(readFile(database()), layout::encode(expected));
    // The counter now shows the delivery too.
    EXPECT_EQ(layout::catalogueOf(counter), expected);
}

// The second menu run says once that the file is open in another; its later
// saves say nothing more of it.
TEST_F(SaveLockTest, SecondMenuRunIsToldOnce) {
    writeFile(database(), layout::encode(layout::twoDrugs()));
    std::ostringstream firstSaid;
    DatabaseFile first(database(), "pharmacy", firstSaid);
    Catalogue catalogue;
    ASSERT_EQ(first.load(catalogue).outcome, LoadOutcome::loaded);
    DatabaseFile second(database(), "pharmacy", messages);
    Catalogue other;
    ASSERT_EQ(second.load(other).outcome, LoadOutcome::loaded);
    const std::string told = messages.str();
    EXPECT_TRUE(told.starts_with(database() + " is already open in another run (user " +
                                 userName() + ", process " + std::to_string(::getpid()) +
                                 ", since "))
        << told;
    EXPECT_TRUE(told.ends_with("); saves merge with its changes\n")) << told;
    ASSERT_TRUE(second.save(other));
    ASSERT_TRUE(second.save(other));
    EXPECT_EQ(messages.str(), told);
    EXPECT_EQ(firstSaid.str(), "");
}

// The lock file takes the database file's mode; where there is no database
// file yet, 0600. A lock file removed and made again while a save waited is
// locked anew: the save holds the lock of the file now at the name.
TEST_F(SaveLockTest, LockFileRightsAndALockFileMadeAgain) {
    writeFile(database(), "previous");
    ASSERT_EQ(::chmod(database().c_str(), 0640), 0);
    {
        const SaveLock lock = SaveLock::take(database());
        ASSERT_EQ(lock.outcome(), SaveLock::Outcome::held);
    }
    struct stat status {};
    ASSERT_EQ(::stat(lockFile().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640U);
    {
        TemporaryDirectory empty;
        const std::string path = (empty / "pharmacy.cereal").string();
        const SaveLock lock = SaveLock::take(path);
        ASSERT_EQ(lock.outcome(), SaveLock::Outcome::held);
        ASSERT_EQ(::stat((path + ".lock").c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0600U);
    }

    static std::string name;
    static bool replaced;
    name = lockFile();
    replaced = false;
    SystemCalls& calls = databaseSystemCalls();
    calls.flock = [](int fd, int operation) {
        const int result = realSystemCalls().flock(fd, operation);
        if (!replaced && (operation & LOCK_EX) != 0) {
            replaced = true;
            ::unlink(name.c_str());
            writeFile(name, "");
        }
        return result;
    };
    const SaveLock lock = SaveLock::take(database());
    calls = realSystemCalls();
    ASSERT_TRUE(replaced);
    ASSERT_EQ(lock.outcome(), SaveLock::Outcome::held);
    const int now = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(now, 0);
    EXPECT_EQ(::flock(now, LOCK_EX | LOCK_NB), -1) << "the lock is not on the file at the name";
    ::close(now);
}

} // namespace
