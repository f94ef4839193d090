#pragma once

#include <cstddef>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

// The system calls the store makes on the database file and the files beside
// it (the lock file, the ledger, the temporaries and backups), so that a test
// can make any of them fail. Internal to the store: the tests reach it through
// the store's source folder, the programs never. Each returns -1 and sets
// errno on failure (realpath: a null pointer); `reserve` is posix_fallocate
// from offset 0, `setBlocking` clears O_NONBLOCK, `mayWrite` is
// faccessat(W_OK, AT_EACCESS).
struct SystemCalls {
    int (*open)(const char* path, int flags, mode_t mode);
    ssize_t (*read)(int fd, void* buffer, std::size_t size);
    ssize_t (*pread)(int fd, void* buffer, std::size_t size, off_t offset);
    ssize_t (*write)(int fd, const void* data, std::size_t size);
    ssize_t (*pwrite)(int fd, const void* data, std::size_t size, off_t offset);
    int (*reserve)(int fd, off_t size);
    // fallocate with FALLOC_FL_KEEP_SIZE: room beyond the end, the size kept.
    int (*reserveBeyond)(int fd, off_t offset, off_t size);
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
    // fcntl with an open-file-description lock command (F_OFD_GETLK, F_OFD_SETLK).
    int (*lockRange)(int fd, int command, struct flock* range);
    int (*setBlocking)(int fd);
    int (*close)(int fd);
};

const SystemCalls& realSystemCalls();
// The table the store calls through: the real calls, unless a test has
// replaced some.
SystemCalls& databaseSystemCalls();
