#pragma once

#include <cerrno>

// Whether the errno of making a file says that its folder takes no new file,
// however often it is asked: no right to write in it (EACCES, EPERM), a
// read-only file system (EROFS), or no folder there at all (ENOENT, ENOTDIR).
// A save goes on without the file it cannot make there (the lock file, a
// temporary, a backup copy, the ledger) as far as it can, and says so. A full
// disk (ENOSPC, EDQUOT) is no such folder: room may be made, and a save that
// meets it fails with it before anything is written.
inline bool folderTakesNoNewFile(int error) {
    return error == EACCES || error == EPERM || error == EROFS || error == ENOENT ||
           error == ENOTDIR;
}
