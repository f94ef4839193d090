#pragma once

// The database file on disk: its load, and a save that leaves the previous
// file or the new one, never less, whatever fails or arrives meanwhile.

#include <cstdint>
#include <ctime>
#include <iostream>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

class Pharmacy;

inline const std::string databaseFileName = "pharmacy.cereal";

enum class LoadOutcome { loaded, fileMissing };

struct LoadResult {
    LoadOutcome outcome = LoadOutcome::loaded;
    std::uint64_t trailingBytes = 0; // after the record: never read as part of it
};

// Loads the file into `pharmacy`. A missing file is reported, not raised; any
// other file that cannot be read in full, or is no regular file, raises the
// read error (cereal::Exception "Failed to read N bytes from input stream!
// Read M"). Never waits on a FIFO.
LoadResult loadDatabase(Pharmacy& pharmacy, const std::string& path = databaseFileName);

// The system calls the database file's load and save make, so that a test can
// make any of them fail. Each returns -1 and sets errno on failure (realpath:
// a null pointer); `reserve` is posix_fallocate from offset 0, `setBlocking`
// clears O_NONBLOCK, `mayWrite` is faccessat(W_OK, AT_EACCESS).
struct SystemCalls {
    int (*open)(const char* path, int flags, mode_t mode);
    ssize_t (*read)(int fd, void* buffer, std::size_t size);
    ssize_t (*pread)(int fd, void* buffer, std::size_t size, off_t offset);
    ssize_t (*write)(int fd, const void* data, std::size_t size);
    int (*reserve)(int fd, off_t size);
    int (*truncate)(int fd, off_t size);
    int (*fsync)(int fd);
    int (*fdatasync)(int fd);
    int (*fchown)(int fd, uid_t owner, gid_t group);
    int (*fchmod)(int fd, mode_t mode);
    int (*fstat)(int fd, struct stat* status);
    int (*stat)(const char* path, struct stat* status);
    int (*lstat)(const char* path, struct stat* status);
    int (*mayWrite)(const char* path);
    char* (*realpath)(const char* path, char* resolved);
    int (*link)(const char* from, const char* to);
    int (*rename)(const char* from, const char* to);
    // rename that fails with EEXIST where `to` exists (renameat2 RENAME_NOREPLACE).
    int (*renameNoReplace)(const char* from, const char* to);
    int (*unlink)(const char* path);
    int (*flock)(int fd, int operation);
    int (*setBlocking)(int fd);
    int (*close)(int fd);
};

const SystemCalls& realSystemCalls();
// The table the load and the save call through: the real calls, unless a
// test has replaced some.
SystemCalls& databaseSystemCalls();

// One version of a file on disk: another inode, size or modification time is
// another version.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::timespec modified{};

    static FileIdentity of(const struct stat& status);
    bool operator==(const FileIdentity& other) const;
};

// The database file as this run knows it: what it last loaded or saved, so
// that a save never silently replaces a version the run has not seen.
class DatabaseFile {
public:
    // Notices and failures of saves go to `messages`, one line each.
    explicit DatabaseFile(std::string path = databaseFileName, std::ostream& messages = std::cerr);

    // As loadDatabase.
    LoadResult load(Pharmacy& pharmacy);

    // Replaces the file with the catalogue, or leaves the previous content in
    // place or under a name it tells. A regular file that this run did not
    // load or save as it is now is first kept as
    // "<path>.YYYYMMDD-HHMMSS[-N].bak". SIGINT, SIGTERM and SIGHUP wait until
    // the save is over. On failure, says why and what became of the previous
    // content, and returns false.
    bool save(const Pharmacy& pharmacy);

private:
    std::string path;
    std::ostream* messages;
    std::optional<FileIdentity> known;
};
