#pragma once

// The database file that a name finally leads to, for what stands beside it
// (the lock file, the ledger): two names of one file must find one lock and
// one ledger.

#include <string>

// `path` with the symbolic links of its last part followed (a symbolic link
// to the file, or to a link to it, in whatever folder), where that leads to a
// regular file, or to a name not there yet, in a folder that takes new files;
// otherwise `path` as given.
// A name that is no symbolic link is given back as it is.
std::string fileBehindName(const std::string& path);
