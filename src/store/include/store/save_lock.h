#pragma once

// The lock file beside the database file, "<file>.lock" (beside the file a
// symbolic link leads to: see fileBehindName), which the program never
// removes. Every save holds an exclusive flock on it, and one on the
// database file itself, from before it looks at the file until its rename
// (or in-place write) and the folder's sync are done; readers hold shared
// flocks on both while they read, so that runs reaching one file by two
// names (hard links) are serialised too; a menu
// run marks the file as open in it with a shared open-file-description lock
// on a byte range, held until the run ends. The two kinds of lock do not
// interact, so one process may hold both on different descriptors.
//
// Every call goes through the database file's table of system calls.

#include <chrono>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

std::string lockFileName(const std::string& databasePath);

// How long a save waits for another run's save before it gives up.
inline constexpr std::chrono::milliseconds saveLockWait = std::chrono::seconds(30);

// Who holds a lock, as it wrote itself into the lock file.
struct LockHolder {
    pid_t process = 0;
    uid_t user = 0;
    std::time_t since = 0;
};

// "user U, process P, since T": the user's name where it is known, else the
// number; T in local time as `timeFormat` (strftime) gives it. A holder that
// wrote nothing is "an unknown run".
std::string describeHolder(const std::optional<LockHolder>& holder, const char* timeFormat);

// The lock file's descriptor, closed (and its locks dropped) when it goes.
class LockDescriptor {
public:
    LockDescriptor() = default;
    explicit LockDescriptor(int fd) : fd(fd) {}
    LockDescriptor(LockDescriptor&& other) noexcept;
    LockDescriptor& operator=(LockDescriptor&& other) noexcept;
    LockDescriptor(const LockDescriptor&) = delete;
    LockDescriptor& operator=(const LockDescriptor&) = delete;
    ~LockDescriptor();
    int get() const { return fd; }
    bool isOpen() const { return fd >= 0; }

private:
    int fd = -1;
};

// The exclusive lock of one save.
class SaveLock {
public:
    enum class Outcome {
        held, // the lock is this save's
        // No lock file can be made, for the folder takes no new file (not
        // for a full disk, which fails the save): the save goes on holding
        // the file's own lock, and `message` says so.
        withoutLock,
        failed, // the save must not go on: `message` is the reason
    };

    // Opens the lock file, making it where it is missing with the database
    // file's owner, group and mode where they can be given (else 0600), and
    // waits up to `wait` for the lock. Signals take their usual effect while
    // it waits. A file at its name is used only when it is a regular file of
    // one link, owned by this user or by the database file's owner: anything
    // else fails the save, and nothing is written into it.
    static SaveLock take(const std::string& databasePath,
                         std::chrono::milliseconds wait = saveLockWait);

    Outcome outcome() const { return result; }
    const std::string& message() const { return text; }
    // The descriptor the lock is held on (held only).
    int descriptor() const { return file.get(); }
    // The number of saves made under this lock so far, as the lock file
    // keeps it; none where it cannot be kept (no lock, or one not writable).
    const std::optional<std::uint64_t>& saveCount() const { return count; }
    // What the last save under this lock recorded of the file it left (see
    // recordSave), without its padding; empty when none did.
    const std::string& lastSave() const { return saved; }
    // Records what this save left, once the file is written (under 191 bytes).
    void recordSave(std::string_view record);
    // Counts one more save, once the file is written; returns the count
    // the lock file now holds (unchanged where it takes no write).
    std::optional<std::uint64_t> countSave();

private:
    Outcome result = Outcome::failed;
    std::string text;
    LockDescriptor file;
    LockDescriptor database; // the database file's own lock, where it is a regular file
    std::optional<std::uint64_t> count;
    std::string saved;
};

// A reader's shared lock, held while it lives where the lock file exists and
// opens; never made. Past `wait` the reader reads without it.
class ReadLock {
public:
    explicit ReadLock(const std::string& databasePath,
                      std::chrono::milliseconds wait = saveLockWait);
    bool held() const { return file.isOpen(); }
    // The lock file's count of saves, where it is held (see SaveLock).
    const std::optional<std::uint64_t>& saveCount() const { return count; }
    // Why a file at the lock file's name was not used; empty when it was,
    // or none is there.
    const std::string& unusable() const { return refusal; }

private:
    LockDescriptor file;
    LockDescriptor database;
    std::optional<std::uint64_t> count;
    std::string refusal;
};

// The mark of a menu run that has the file open, from before its load (or
// its first save) to its end.
class OpenInMenu {
public:
    // Makes the lock file where it is missing and can be made, and marks the
    // file. `otherRun` is the menu run that already had it open, if one did.
    explicit OpenInMenu(const std::string& databasePath);
    bool held() const { return file.isOpen(); }
    const std::optional<LockHolder>& otherRun() const { return other; }
    bool openElsewhere() const { return elsewhere; }
    // Why a file at the lock file's name is not used (see SaveLock::take);
    // empty when it is, or none is there.
    const std::string& unusable() const { return refusal; }

private:
    LockDescriptor file;
    bool elsewhere = false;
    std::optional<LockHolder> other;
    std::string refusal;
};

// Whether a menu run other than this process's descriptors has the file
// open, seen through the lock file's descriptor `lockFile`; its holder when
// it does. Used under the save lock, so no menu run can begin its load
// meanwhile.
std::optional<std::optional<LockHolder>> menuRunHolding(int lockFile);
