#include "store/save_lock.h"

#include "base/local_time.h"
#include "store/file_behind_name.h"

#include "folder_refusal.h"
#include "system_calls.h"

#include <array>
#include <cerrno>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace {

SystemCalls& sys() {
    return databaseSystemCalls();
}

// The run's start, for the mark of a menu run.
const std::time_t processStart = std::time(nullptr);

// The lock file holds two records of fixed size: the save that holds the
// lock, then the menu run that marked the file open last. The mark is a lock
// on the second record's bytes.
constexpr off_t saveRecord = 0;
constexpr off_t menuRecord = 64;
constexpr std::size_t recordSize = 64;
// Then the number of saves made under the lock: "saves N", padded the same
// way. A save that writes the file in place within one tick of the clock
// leaves the file's identity as it was, but never this number.
constexpr off_t countRecord = 128;
// Then what the last save left: the file's identity and SHA-256, as the
// save wrote them (see SaveLock::lastSave).
constexpr off_t savedRecord = 192;
constexpr std::size_t savedRecordSize = 192;

std::optional<std::uint64_t> readSaveCount(int fd) {
    std::array<char, recordSize + 1> record{};
    const ssize_t count = sys().pread(fd, record.data(), recordSize, countRecord);
    if (count < 0) {
        return std::nullopt;
    }
    unsigned long long saves = 0;
    if (count == 0 || std::sscanf(record.data(), "saves %llu", &saves) != 1) {
        return 0; // a lock file of before the count, or no save yet
    }
    return static_cast<std::uint64_t>(saves);
}

// A record: "process P user U since T" (T in seconds since the epoch),
// padded with spaces to its size, ending in a line break; only spaces where
// nobody wrote it yet.
void writeRecord(int fd, off_t offset, std::optional<std::time_t> since) {
    std::array<char, recordSize + 1> record{};
    record.fill(' ');
    if (since) {
        const int length =
            std::snprintf(record.data(), record.size(), "process %ld user %lu since %lld",
                          static_cast<long>(::getpid()), static_cast<unsigned long>(::geteuid()),
                          static_cast<long long>(*since));
        if (length > 0 && static_cast<std::size_t>(length) < recordSize) {
            record[static_cast<std::size_t>(length)] = ' ';
        }
    }
    record[recordSize - 1] = '\n';
    // The record only names the holder in another run's message: a file
    // opened for reading only, or a write that fails, leaves it out.
    sys().pwrite(fd, record.data(), recordSize, offset);
}

std::optional<LockHolder> readRecord(int fd, off_t offset) {
    std::array<char, recordSize + 1> record{};
    const ssize_t count = sys().pread(fd, record.data(), recordSize, offset);
    if (count <= 0) {
        return std::nullopt;
    }
    long process = 0;
    unsigned long user = 0;
    long long since = 0;
    if (std::sscanf(record.data(), "process %ld user %lu since %lld", &process, &user, &since) !=
        3) {
        return std::nullopt;
    }
    return LockHolder{static_cast<pid_t>(process), static_cast<uid_t>(user),
                      static_cast<std::time_t>(since)};
}

// The process that holds the exclusive flock on the file `fd` has open, as
// the kernel lists it in /proc/locks; none where it cannot be told.
std::optional<pid_t> exclusiveHolder(int fd) {
    struct stat status {};
    std::FILE* const locks = std::fopen("/proc/locks", "re");
    if (locks == nullptr || sys().fstat(fd, &status) != 0) {
        if (locks != nullptr) {
            std::fclose(locks);
        }
        return std::nullopt;
    }
    std::optional<pid_t> holder;
    std::array<char, 256> line{};
    while (!holder && std::fgets(line.data(), static_cast<int>(line.size()), locks) != nullptr) {
        std::array<char, 16> kind{};
        std::array<char, 16> mode{};
        long process = 0;
        unsigned major = 0;
        unsigned minor = 0;
        unsigned long inode = 0;
        if (std::sscanf(line.data(), "%*d: %15s %*s %15s %ld %x:%x:%lu", kind.data(), mode.data(),
                        &process, &major, &minor, &inode) == 6 &&
            std::string_view(kind.data()) == "FLOCK" && std::string_view(mode.data()) == "WRITE" &&
            major == ::major(status.st_dev) && minor == ::minor(status.st_dev) &&
            inode == status.st_ino) {
            holder = static_cast<pid_t>(process);
        }
    }
    std::fclose(locks);
    return holder;
}

// The holder a record names, where it holds the lock now: a record is left
// by every save, and the one that holds the lock now may be a run through
// another name of the file, which writes no record here.
std::optional<LockHolder> currentHolder(int fd, std::optional<LockHolder> holder) {
    if (!holder) {
        return holder;
    }
    if (const std::optional<pid_t> locking = exclusiveHolder(fd)) {
        return *locking == holder->process ? holder : std::nullopt;
    }
    // Where the kernel does not tell, a process that has ended holds nothing.
    if (::kill(holder->process, 0) != 0 && errno == ESRCH) {
        return std::nullopt;
    }
    return holder;
}

struct flock menuRange(short type) {
    struct flock range {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = menuRecord;
    range.l_len = static_cast<off_t>(recordSize);
    return range;
}

// The lock file opened, or why it was not.
struct Opened {
    LockDescriptor file;
    int error = 0;
    bool missing = false; // it does not exist, and was not to be made
    bool writable = false;
    std::string unusable = ""; // why a file at its name is not the program's own
};

// Why the open lock file is not one the program may write into: a file of
// other links (a hard link of the database file, say), or another user's
// than this one's or the database file owner's; empty when it may.
std::string whyNotOwn(const struct stat& status, const std::string& databasePath) {
    if (!S_ISREG(status.st_mode)) {
        return "not a regular file";
    }
    if (status.st_nlink != 1) {
        return "it has " + std::to_string(status.st_nlink) + " links";
    }
    struct stat database {};
    if (status.st_uid != ::geteuid() &&
        (sys().stat(databasePath.c_str(), &database) != 0 || status.st_uid != database.st_uid)) {
        return "it belongs to another user";
    }
    return "";
}

// Opens the lock file without following a link or waiting on a FIFO; makes
// it where it is missing and `make` is set.
Opened openLockFile(const std::string& name, const std::string& databasePath, bool make) {
    constexpr int flags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    for (int attempt = 0; attempt < 100; ++attempt) {
        Opened opened;
        opened.file = LockDescriptor(sys().open(name.c_str(), O_RDWR | flags, 0));
        opened.writable = true;
        if (!opened.file.isOpen() && (errno == EACCES || errno == EROFS)) {
            opened.file = LockDescriptor(sys().open(name.c_str(), O_RDONLY | flags, 0));
            opened.writable = false;
        }
        if (opened.file.isOpen()) {
            struct stat status {};
            if (sys().fstat(opened.file.get(), &status) != 0) {
                return {LockDescriptor(), errno};
            }
            if (std::string why = whyNotOwn(status, databasePath); !why.empty()) {
                return {.file = LockDescriptor(), .error = EINVAL, .unusable = std::move(why)};
            }
            return opened;
        }
        if (errno != ENOENT) {
            return {LockDescriptor(), errno};
        }
        if (!make) {
            return {LockDescriptor(), ENOENT, true};
        }
        opened.file =
            LockDescriptor(sys().open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | flags, 0600));
        if (!opened.file.isOpen()) {
            if (errno == EEXIST) {
                continue; // made by another run meanwhile: open that one
            }
            return {LockDescriptor(), errno, true};
        }
        writeRecord(opened.file.get(), saveRecord, std::nullopt);
        writeRecord(opened.file.get(), menuRecord, std::nullopt);
        // The database file's owner, group and mode, where they can be given.
        struct stat database {};
        if (sys().stat(databasePath.c_str(), &database) == 0 && S_ISREG(database.st_mode) &&
            sys().fchown(opened.file.get(), database.st_uid, database.st_gid) == 0) {
            sys().fchmod(opened.file.get(), database.st_mode & 0666);
        }
        return opened;
    }
    return {LockDescriptor(), EAGAIN};
}

enum class Wait { taken, timedOut, failed };

// Takes the flock `operation` on `fd`, trying again until `wait` has passed.
Wait waitForLock(int fd, int operation, std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        if (sys().flock(fd, operation | LOCK_NB) == 0) {
            return Wait::taken;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EWOULDBLOCK) {
            return Wait::failed;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return Wait::timedOut;
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(25));
    }
}

// Whether `name` still leads to the file `fd` has open: a lock file removed
// and made again while this run waited is another file, to be locked anew.
bool stillNamed(int fd, const std::string& name) {
    struct stat opened {};
    struct stat named {};
    return sys().fstat(fd, &opened) == 0 && sys().lstat(name.c_str(), &named) == 0 &&
           opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

std::string waited(std::chrono::milliseconds wait) {
    if (wait.count() % 1000 == 0) {
        return std::to_string(wait.count() / 1000) + " seconds";
    }
    return std::to_string(wait.count()) + " milliseconds";
}

// The regular file that `databasePath` leads to, opened and locked with the
// flock `operation`: the lock file's lock serialises the runs that reach the
// file by one name, this one those that reach it by two (a hard link, a lock
// file that could not be made). Nothing is held where the name leads to no
// regular file. A file replaced while this run waited is another file, to be
// locked anew.
Wait lockDatabaseFile(const std::string& databasePath, int operation,
                      std::chrono::milliseconds wait, LockDescriptor& held) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        LockDescriptor file(sys().open(databasePath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC, 0));
        struct stat status {};
        if (!file.isOpen() || sys().fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
            return Wait::taken; // nothing to hold: the save fails or makes it its own way
        }
        const Wait waited = waitForLock(file.get(), operation, wait);
        if (waited != Wait::taken) {
            return waited;
        }
        struct stat named {};
        if (sys().stat(databasePath.c_str(), &named) == 0 && named.st_dev == status.st_dev &&
            named.st_ino == status.st_ino) {
            held = std::move(file);
            return Wait::taken;
        }
    }
    return Wait::taken;
}

} // namespace

std::string lockFileName(const std::string& databasePath) {
    return fileBehindName(databasePath) + ".lock";
}

std::string describeHolder(const std::optional<LockHolder>& holder, const char* timeFormat) {
    if (!holder) {
        return "an unknown run";
    }
    std::string user = std::to_string(holder->user);
    std::array<char, 1024> buffer{};
    struct passwd entry {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(holder->user, &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr) {
        user = found->pw_name;
    }
    const std::tm local = localTime(holder->since);
    std::array<char, 32> since{};
    std::strftime(since.data(), since.size(), timeFormat, &local);
    return "user " + user + ", process " + std::to_string(holder->process) + ", since " +
           since.data();
}

LockDescriptor::LockDescriptor(LockDescriptor&& other) noexcept : fd(std::exchange(other.fd, -1)) {}

LockDescriptor& LockDescriptor::operator=(LockDescriptor&& other) noexcept {
    std::swap(fd, other.fd);
    return *this;
}

LockDescriptor::~LockDescriptor() {
    if (fd >= 0) {
        sys().close(fd);
    }
}

SaveLock SaveLock::take(const std::string& databasePath, std::chrono::milliseconds wait) {
    const std::string name = lockFileName(databasePath);
    SaveLock lock;
    for (int attempt = 0; attempt < 100; ++attempt) {
        Opened opened = openLockFile(name, databasePath, true);
        if (!opened.file.isOpen()) {
            if (opened.missing && folderTakesNoNewFile(opened.error)) {
                // A folder that takes no new file: the save goes on as it
                // can, and fails its own way if it must (a folder that is
                // gone, unsaid here), holding at least the file's own lock.
                // A full disk fails it here, with its reason.
                if (lockDatabaseFile(databasePath, LOCK_EX, wait, lock.database) != Wait::taken) {
                    lock.text = "another run has held its lock for " + waited(wait) + ": " +
                                describeHolder(std::nullopt, "%H:%M:%S");
                    return lock;
                }
                lock.result = Outcome::withoutLock;
                if (opened.error != ENOENT) {
                    lock.text = "No lock file " + name + " could be made (" +
                                std::strerror(opened.error) + "); " + databasePath +
                                " is saved without its lock";
                }
                return lock;
            }
            lock.text =
                opened.unusable.empty()
                    ? "its lock file " + name + " cannot be opened: " + std::strerror(opened.error)
                    : "its lock file " + name + " is not the program's own: " + opened.unusable;
            return lock;
        }
        switch (waitForLock(opened.file.get(), LOCK_EX, wait)) {
        case Wait::timedOut:
            lock.text = "another run has held its lock for " + waited(wait) + ": " +
                        describeHolder(currentHolder(opened.file.get(),
                                                     readRecord(opened.file.get(), saveRecord)),
                                       "%H:%M:%S");
            return lock;
        case Wait::failed:
            lock.text = "its lock file " + name + " cannot be locked: " + std::strerror(errno);
            return lock;
        case Wait::taken:
            break;
        }
        if (!stillNamed(opened.file.get(), name)) {
            continue;
        }
        // Another name of the file has a lock file of its own: its runs wait
        // here, and the message cannot name them.
        switch (lockDatabaseFile(databasePath, LOCK_EX, wait, lock.database)) {
        case Wait::timedOut:
            lock.text = "another run has held its lock for " + waited(wait) + ": " +
                        describeHolder(std::nullopt, "%H:%M:%S");
            return lock;
        case Wait::failed:
            lock.text = "the file cannot be locked: " + std::string(std::strerror(errno));
            return lock;
        case Wait::taken:
            break;
        }
        if (opened.writable) {
            writeRecord(opened.file.get(), saveRecord, std::time(nullptr));
        }
        lock.count = readSaveCount(opened.file.get());
        {
            std::array<char, savedRecordSize> record{};
            const ssize_t read =
                sys().pread(opened.file.get(), record.data(), record.size(), savedRecord);
            if (read > 0) {
                lock.saved.assign(record.data(), static_cast<std::size_t>(read));
                lock.saved.erase(std::min(lock.saved.find('\n'), lock.saved.size()));
            }
        }
        lock.result = Outcome::held;
        lock.file = std::move(opened.file);
        return lock;
    }
    lock.text = "its lock file " + name + " kept being replaced";
    return lock;
}

void SaveLock::recordSave(std::string_view record) {
    if (!file.isOpen() || record.size() >= savedRecordSize) {
        return;
    }
    std::string padded(record);
    padded.resize(savedRecordSize - 1, ' ');
    padded += '\n';
    // Only a hint for the next save, which hashes the file where it is missing.
    sys().pwrite(file.get(), padded.data(), padded.size(), savedRecord);
    saved = record;
}

std::optional<std::uint64_t> SaveLock::countSave() {
    if (!count) {
        return std::nullopt;
    }
    std::array<char, recordSize + 1> record{};
    record.fill(' ');
    const int length = std::snprintf(record.data(), record.size(), "saves %llu",
                                     static_cast<unsigned long long>(*count + 1));
    if (length > 0 && static_cast<std::size_t>(length) < recordSize) {
        record[static_cast<std::size_t>(length)] = ' ';
    }
    record[recordSize - 1] = '\n';
    if (sys().pwrite(file.get(), record.data(), recordSize, countRecord) ==
        static_cast<ssize_t>(recordSize)) {
        ++*count;
    }
    // Unchanged where the lock file takes no write: the file's identity tells the rest.
    return count;
}

ReadLock::ReadLock(const std::string& databasePath, std::chrono::milliseconds wait) {
    const std::string name = lockFileName(databasePath);
    for (int attempt = 0; attempt < 100; ++attempt) {
        Opened opened = openLockFile(name, databasePath, false);
        refusal = opened.unusable;
        if (!opened.file.isOpen() || waitForLock(opened.file.get(), LOCK_SH, wait) != Wait::taken) {
            break; // read without it: a save that renames is whole for a reader anyway
        }
        if (stillNamed(opened.file.get(), name)) {
            count = readSaveCount(opened.file.get());
            file = std::move(opened.file);
            break;
        }
    }
    // Past the wait, read without it as well.
    lockDatabaseFile(databasePath, LOCK_SH, wait, database);
}

OpenInMenu::OpenInMenu(const std::string& databasePath) {
    Opened opened = openLockFile(lockFileName(databasePath), databasePath, true);
    if (!opened.file.isOpen()) {
        refusal = std::move(opened.unusable);
        return;
    }
    struct flock probe = menuRange(F_WRLCK);
    if (sys().lockRange(opened.file.get(), F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK) {
        elsewhere = true;
        other = readRecord(opened.file.get(), menuRecord);
    }
    struct flock mark = menuRange(F_RDLCK);
    if (sys().lockRange(opened.file.get(), F_OFD_SETLK, &mark) != 0) {
        return;
    }
    if (opened.writable) {
        writeRecord(opened.file.get(), menuRecord, processStart);
    }
    file = std::move(opened.file);
}

std::optional<std::optional<LockHolder>> menuRunHolding(int lockFile) {
    struct flock probe = menuRange(F_WRLCK);
    if (sys().lockRange(lockFile, F_OFD_GETLK, &probe) != 0 || probe.l_type == F_UNLCK) {
        return std::nullopt;
    }
    return readRecord(lockFile, menuRecord);
}
