#include "system_calls.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <linux/falloc.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

SystemCalls makeRealCalls() {
    return {
        .open = [](const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); },
        .read = ::read,
        .pread = ::pread,
        .write = ::write,
        .pwrite = ::pwrite,
        .reserve =
            [](int fd, off_t size) {
                const int error = ::posix_fallocate(fd, 0, size);
                errno = error;
                return error == 0 ? 0 : -1;
            },
        .reserveBeyond =
            [](int fd, off_t offset, off_t size) {
                return ::fallocate(fd, FALLOC_FL_KEEP_SIZE, offset, size);
            },
        .truncate = ::ftruncate,
        .fsync = ::fsync,
        .fdatasync = ::fdatasync,
        .fchown = ::fchown,
        .fchmod = ::fchmod,
        .fstat = ::fstat,
        .stat = ::stat,
        .lstat = ::lstat,
        .mayWrite = [](const char* path) { return ::faccessat(AT_FDCWD, path, W_OK, AT_EACCESS); },
        .realpath = ::realpath,
        .link = ::link,
        .rename = ::rename,
        .renameNoReplace =
            [](const char* from, const char* to) {
                return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
            },
        .unlink = ::unlink,
        .flock = ::flock,
        .lockRange = [](int fd, int command,
                        struct flock* range) { return ::fcntl(fd, command, range); },
        .setBlocking =
            [](int fd) {
                const int flags = ::fcntl(fd, F_GETFL);
                return flags < 0 ? -1 : ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
            },
        .close = ::close,
    };
}

const SystemCalls realCalls = makeRealCalls();
SystemCalls callsInUse = realCalls;

} // namespace

const SystemCalls& realSystemCalls() {
    return realCalls;
}

SystemCalls& databaseSystemCalls() {
    return callsInUse;
}
