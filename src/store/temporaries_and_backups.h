#pragma once

// The files a save makes beside the database file: its temporaries, each
// made and locked so that no other run takes it for its own or for a stale
// one, and the names of its backups.

#include "descriptor.h"

#include <optional>
#include <string>
#include <sys/stat.h>
#include <utility>

// The folder of `path`: "." for a bare name.
std::string directoryOf(const std::string& path);

// "<file>.YYYYMMDD-HHMMSS.bak", then "-1", "-2", ... before ".bak".
std::string backupName(const std::string& file, const std::string& stamp, int attempt);
// The local time now, as backupName takes it.
std::string backupStamp();
// How many names of one stamp a backup tries before the save gives up.
inline constexpr int backupAttempts = 1000;
// The backup name beside `file` that is another link of the file `status`
// describes, or "".
std::string backupLinkOf(const std::string& file, const struct stat& status);

// A new temporary file beside the database file, locked while this run
// writes it, and removed unless it is kept (renamed into place).
class TemporaryFile {
public:
    TemporaryFile(std::string name, Descriptor file)
        : name(std::move(name)), file(std::move(file)) {}
    TemporaryFile(TemporaryFile&&) = default;
    ~TemporaryFile();
    void keep() { kept = true; }

    std::string name;
    Descriptor file;

private:
    bool kept = false;
};

// The result of trying to make a temporary file: one, or the errno of the failure.
struct TemporaryAttempt {
    std::optional<TemporaryFile> file;
    int error = 0;
};

// A new temporary file beside `file` (".tmp", then ".tmp1" to ".tmp99"), once
// those that runs killed outright left are removed.
TemporaryAttempt createTemporary(const std::string& file);
// Why no temporary file could be made: EEXIST where every name is another
// live run's.
std::string temporaryFailure(int error);
