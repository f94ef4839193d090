// The files a save makes beside the database file: its temporary, with the
// previous file's owner, group and mode before its first byte and never
// another run's; the backups it keeps, as links or copies, their rights and
// their names; and what a save killed part way leaves to the next.
#include "database_file_fixture.h"

#include "system_calls.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <grp.h>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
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

// ---- Owner, group and mode --------------------------------------------------

// The temporary file has the previous file's owner, group and mode before the
// first byte of the catalogue goes in, and never more rights than 0600 before.
TEST_F(DatabaseFileTest, TemporaryFileHasThePreviousRightsBeforeItsFirstByte) {
    static std::vector<mode_t> modesAtWrite;
    static std::vector<gid_t> groupsAtWrite;
    modesAtWrite.clear();
    groupsAtWrite.clear();
    SystemCalls& calls = databaseSystemCalls();
    calls.write = [](int fd, const void* data, std::size_t size) {
        struct stat status {};
        ::fstat(fd, &status);
        modesAtWrite.push_back(status.st_mode & 07777);
        groupsAtWrite.push_back(status.st_gid);
        return realSystemCalls().write(fd, data, size);
    };
    writeFile(database(), "previous");
    ASSERT_EQ(::chmod(database().c_str(), 0640), 0);
    // As root, a group the file would not get by default.
    const gid_t group = fullRoot() ? unprivilegedId : ::getegid();
    ASSERT_EQ(::chown(database().c_str(), ::geteuid(), group), 0);

    Catalogue pharmacy;
    const bool saved = save(pharmacy, database());
    calls = realSystemCalls();
    ASSERT_TRUE(saved) << messages.str();
    // The catalogue's write, then the new ledger's, made with the same rights.
    EXPECT_EQ(modesAtWrite, (std::vector<mode_t>{0640, 0640}));
    EXPECT_EQ(groupsAtWrite, (std::vector<gid_t>{group, group}));
    struct stat after {};
    ASSERT_EQ(::stat(database().c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, 0640U);
    EXPECT_EQ(after.st_gid, group);
    EXPECT_EQ(readFile(database()), std::string(16, '\0'));
}

// Another run reclaiming stale temporaries can take this save's new temporary
// file before it is locked, remove it, and make its own under that name: the
// save must then neither write into nor rename the other run's file.
TEST_F(DatabaseFileTest, TemporaryFileTakenBeforeItIsLockedIsLeftToTheOtherRun) {
    static std::string temporary;
    static bool taken;
    temporary = database().string() + ".tmp";
    taken = false;
    SystemCalls& calls = databaseSystemCalls();
    calls.flock = [](int fd, int operation) {
        // The temporary's own lock, not the lock file's.
        if (!taken && fs::read_symlink("/proc/self/fd/" + std::to_string(fd)) == temporary) {
            taken = true;
            ::unlink(temporary.c_str());
            writeFile(temporary, "the other run's temporary file");
        }
        return realSystemCalls().flock(fd, operation);
    };
    writeFile(database(), encode(layout::twoDrugs()));
    Catalogue pharmacy;
    ASSERT_EQ(loadDatabase(pharmacy, database().string()).outcome, LoadOutcome::loaded);
    const bool saved = save(pharmacy, database());
    calls = realSystemCalls();
    ASSERT_TRUE(saved) << messages.str();
    EXPECT_TRUE(taken);
    EXPECT_EQ(readFile(database()), encode(layout::twoDrugs()));
    EXPECT_EQ(readFile(temporary), "the other run's temporary file");
    EXPECT_EQ(temporariesIn(folder.path()), std::vector<std::string>{"pharmacy.cereal.tmp"});
}

// Where the temporary file cannot be given the previous group (a group the
// user is not in), the file itself is kept: written in place after a copy.
TEST_F(DatabaseFileTest, GroupThatCannotBeGivenMakesTheSaveWriteInPlace) {
    SystemCalls& calls = databaseSystemCalls();
    calls.fchown = [](int, uid_t, gid_t) {
        errno = EPERM;
        return -1;
    };
    writeFile(database(), "previous");
    struct stat before {};
    ASSERT_EQ(::stat(database().c_str(), &before), 0);
    Catalogue pharmacy;
    const bool saved = save(pharmacy, database());
    calls = realSystemCalls();
    ASSERT_TRUE(saved) << messages.str();
    struct stat after {};
    ASSERT_EQ(::stat(database().c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(readFile(database()), encode(layout::Catalogue{}));
    const std::vector<std::string> backups = backupsIn(folder.path());
    ASSERT_EQ(backups.size(), 1U);
    EXPECT_EQ(readFile(folder / backups[0]), "previous");
    EXPECT_EQ(messages.str(), "The previous " + database().string() + " is kept as " +
                                  (folder / backups[0]).string() + "\n");
    EXPECT_TRUE(temporariesIn(folder.path()).empty());
}

// Where the file system makes no hard links the backup is a copy; where the
// rename onto the file is refused (the file is a mount point of its own) the
// save writes in place, after turning a backup made as a link into a copy.
TEST_F(DatabaseFileTest, FileSystemsWithoutLinksOrRenameOntoTheFileStillSave) {
    static int linkError;
    static int renameError;
    static std::string target;
    const std::string previous = encode(layout::twoDrugs());
    const struct {
        const char* name;
        int linkError;
        int renameError;
        bool load;
    } cases[] = {
        {"links refused (EPERM)", EPERM, 0, false},
        {"links refused (EOPNOTSUPP)", EOPNOTSUPP, 0, false},
        {"links refused (EXDEV)", EXDEV, 0, false},
        {"links refused (EMLINK)", EMLINK, 0, false},
        {"links refused (ENOSYS)", ENOSYS, 0, false},
        {"rename refused (EBUSY), file loaded", 0, EBUSY, true},
        {"rename refused (EXDEV), file loaded", 0, EXDEV, true},
        {"rename refused (EBUSY) after a backup made as a link", 0, EBUSY, false},
        {"rename and links refused (EXDEV)", EXDEV, EXDEV, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryDirectory work;
        const fs::path path = work / "pharmacy.cereal";
        writeFile(path, previous);
        struct stat before {};
        ASSERT_EQ(::stat(path.c_str(), &before), 0);
        linkError = c.linkError;
        renameError = c.renameError;
        target = path.string();
        std::ostringstream notices;
        DatabaseFile file(path.string(), "pharmacy", notices);
        Catalogue loadedCatalogue;
        if (c.load) {
            ASSERT_EQ(file.load(loadedCatalogue).outcome, LoadOutcome::loaded);
        }
        SystemCalls& calls = databaseSystemCalls();
        calls.link = [](const char* from, const char* to) {
            if (linkError != 0) {
                errno = linkError;
                return -1;
            }
            return realSystemCalls().link(from, to);
        };
        calls.rename = [](const char* from, const char* to) {
            if (renameError != 0 && to == target) {
                errno = renameError;
                return -1;
            }
            return realSystemCalls().rename(from, to);
        };
        Catalogue empty;
        const bool saved = file.save(empty);
        calls = realSystemCalls();
        ASSERT_TRUE(saved) << notices.str();
        EXPECT_EQ(readFile(path), encode(layout::Catalogue{}));
        struct stat after {};
        ASSERT_EQ(::stat(path.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino == before.st_ino, c.renameError != 0);
        EXPECT_EQ(after.st_nlink, 1U);
        const std::vector<std::string> backups = backupsIn(work.path());
        ASSERT_EQ(backups.size(), 1U);
        EXPECT_EQ(readFile(work / backups[0]), previous);
        EXPECT_EQ(fs::hard_link_count(work / backups[0]), 1U);
        EXPECT_EQ(notices.str(), "The previous " + path.string() + " is kept as " +
                                     (work / backups[0]).string() + "\n");
        EXPECT_TRUE(temporariesIn(work.path()).empty());
    }
}

// A backup copy is readable by no more users than the file it keeps: it has
// the file's group and mode, or, where that group cannot be given, the
// file's mode without the rights of group and others.
TEST_F(DatabaseFileTest, BackupCopyTakesTheGroupOrNoRightsBeyondTheOwner) {
    static bool groupRefused;
    // A group the copy would not get by default, where there is one.
    gid_t otherGroup = ::getegid();
    if (fullRoot()) {
        otherGroup = unprivilegedId;
    } else {
        std::vector<gid_t> groups(static_cast<std::size_t>(std::max(::getgroups(0, nullptr), 0)));
        groups.resize(static_cast<std::size_t>(
            std::max(::getgroups(static_cast<int>(groups.size()), groups.data()), 0)));
        for (const gid_t group : groups) {
            if (group != ::getegid()) {
                otherGroup = group;
            }
        }
    }
    const struct {
        const char* name;
        mode_t mode;
        bool refused;
        mode_t backupMode;
    } cases[] = {
        {"group given, 0640", 0640, false, 0640},  {"group given, 0604", 0604, false, 0604},
        {"group refused, 0640", 0640, true, 0600}, {"group refused, 0664", 0664, true, 0600},
        {"group refused, 0444", 0444, true, 0400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryDirectory work;
        const fs::path path = work / "pharmacy.cereal";
        writeFile(path, "previous");
        // A second link: the file is written in place, after a copy.
        fs::create_hard_link(path, work / "other name");
        ASSERT_EQ(::chown(path.c_str(), ::geteuid(), otherGroup), 0);
        ASSERT_EQ(::chmod(path.c_str(), c.mode | 0200), 0);
        groupRefused = c.refused;
        SystemCalls& calls = databaseSystemCalls();
        calls.fchown = [](int fd, uid_t owner, gid_t group) {
            if (groupRefused) {
                errno = EPERM;
                return -1;
            }
            return realSystemCalls().fchown(fd, owner, group);
        };
        std::ostringstream notices;
        Catalogue empty;
        const bool saved = DatabaseFile(path.string(), "pharmacy", notices).save(empty);
        calls = realSystemCalls();
        ASSERT_TRUE(saved) << notices.str();
        const std::vector<std::string> backups = backupsIn(work.path());
        ASSERT_EQ(backups.size(), 1U);
        EXPECT_EQ(readFile(work / backups[0]), "previous");
        struct stat backup {};
        ASSERT_EQ(::stat((work / backups[0]).c_str(), &backup), 0);
        EXPECT_EQ(backup.st_mode & 07777, c.backupMode | 0200);
        if (!c.refused) {
            EXPECT_EQ(backup.st_gid, otherGroup);
        }
    }
}

// Another program that writes the file while its backup copy is made (here:
// cuts it short as the copy begins) fails the save, and says so.
TEST_F(DatabaseFileTest, FileChangedDuringItsBackupCopyFailsTheSave) {
    static bool cut;
    cut = false;
    writeFile(database(), std::string(5000, 'p'));
    fs::create_hard_link(database(), folder / "other name");
    SystemCalls& calls = databaseSystemCalls();
    calls.pread = [](int fd, void* buffer, std::size_t size, off_t offset) {
        // The database file's, not the lock file's read of its count of saves.
        struct stat read {};
        if (!cut && ::fstat(fd, &read) == 0 && read.st_size == 5000) {
            cut = true;
            ::ftruncate(fd, 100); // another writer, through the same file
        }
        return realSystemCalls().pread(fd, buffer, size, offset);
    };
    Catalogue pharmacy;
    const bool saved = save(pharmacy, database());
    calls = realSystemCalls();
    EXPECT_FALSE(saved);
    EXPECT_EQ(messages.str(), database().string() +
                                  " was not saved (the file changed while a copy of it was "
                                  "made); the previous file is unchanged\n");
    EXPECT_EQ(readFile(database()), std::string(100, 'p'));
    EXPECT_TRUE(backupsIn(folder.path()).empty());
    EXPECT_TRUE(temporariesIn(folder.path()).empty());
}

// ---- Backup names -----------------------------------------------------------

TEST_F(DatabaseFileTest, BackupNamesThatAreTakenGetANumber) {
    writeFile(database(), "first");
    Catalogue pharmacy;
    for (const char* content : {"second", "third"}) {
        ASSERT_TRUE(save(pharmacy, database()));
        writeFile(database(), content);
    }
    // Saves within one second share the stamp; the second name then has a number.
    const std::vector<std::string> backups = backupsIn(folder.path());
    ASSERT_EQ(backups.size(), 2U);
    std::vector<std::string> announced = announcedBackups(messages.str());
    std::ranges::sort(announced);
    EXPECT_EQ(announced, backups);
    if (backups[0].substr(0, 31) == backups[1].substr(0, 31)) {
        EXPECT_TRUE(backups[0].ends_with("-1.bak")) << backups[0];
    }
    std::set<std::string> contents;
    for (const std::string& name : backups) {
        contents.insert(readFile(folder / name));
    }
    EXPECT_EQ(contents, (std::set<std::string>{"first", "second"}));
}

// A save killed after it kept the previous version as a second link and
// before its rename leaves the file linked to that backup. The next save
// takes it for one link: it renames (links 1 again), and the backup keeps
// what it held instead of taking the new catalogue too.
TEST_F(DatabaseFileTest, SaveKilledBetweenItsBackupAndItsRenameLeavesTheNextSaveAtomic) {
    const std::string previous = encode(layout::twoDrugs());
    const std::string saved = encode(layout::Catalogue{});
    for (const bool loadFirst : {false, true}) {
        SCOPED_TRACE(loadFirst ? "the next run loads the file" : "the next run loads nothing");
        TemporaryDirectory work;
        const fs::path path = work / "pharmacy.cereal";
        writeFile(path, previous);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            databaseSystemCalls().rename = [](const char*, const char*) {
                ::raise(SIGKILL);
                return -1;
            };
            std::ostringstream ignored;
            DatabaseFile file(path.string(), "pharmacy", ignored);
            Catalogue empty;
            file.save(empty);
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        const std::vector<std::string> backups = backupsIn(work.path());
        ASSERT_EQ(backups.size(), 1U);
        ASSERT_EQ(fs::hard_link_count(path), 2U);

        std::ostringstream notices;
        DatabaseFile file(path.string(), "pharmacy", notices);
        Catalogue pharmacy;
        if (loadFirst) {
            ASSERT_EQ(file.load(pharmacy).outcome, LoadOutcome::loaded);
            EXPECT_EQ(catalogueOf(pharmacy), layout::twoDrugs());
        }
        Catalogue empty;
        ASSERT_TRUE(file.save(empty)) << notices.str();
        EXPECT_EQ(readFile(path), saved);
        EXPECT_EQ(fs::hard_link_count(path), 1U);
        EXPECT_EQ(backupsIn(work.path()), backups);
        EXPECT_EQ(readFile(work / backups[0]), previous);
        EXPECT_EQ(fs::hard_link_count(work / backups[0]), 1U);
        EXPECT_EQ(notices.str(), loadFirst ? ""
                                           : "The previous " + path.string() + " is kept as " +
                                                 (work / backups[0]).string() + "\n");
        EXPECT_TRUE(temporariesIn(work.path()).empty());
    }
}

// A file whose second link only looks like a backup is no backup of this
// program's: it is written in place, as any file with another link.
TEST_F(DatabaseFileTest, SecondLinkNamedLikeNoBackupKeepsTheSaveInPlace) {
    for (const char* other :
         {"pharmacy.cereal.2024-01-01.bak", "pharmacy.cereal.20240101-1200.bak",
          "pharmacy.cereal.20240101-120000-.bak", "other.20240101-120000.bak"}) {
        SCOPED_TRACE(other);
        TemporaryDirectory work;
        const fs::path path = work / "pharmacy.cereal";
        writeFile(path, "previous");
        fs::create_hard_link(path, work / other);
        std::ostringstream notices;
        DatabaseFile file(path.string(), "pharmacy", notices);
        Catalogue empty;
        ASSERT_TRUE(file.save(empty)) << notices.str();
        EXPECT_EQ(readFile(work / other), encode(layout::Catalogue{}));
        EXPECT_EQ(fs::hard_link_count(path), 2U);
    }
}

} // namespace
