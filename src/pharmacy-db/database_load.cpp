#include "database_load.h"

#include "program_name.h"

void reportUnreadableDatabase(const std::string& file, const LoadError& error,
                              std::string_view after, std::ostream& err) {
    err << error.what() << '\n'
        << programName << ": " << file << ": the database file could not be read";
    if (!error.reason().empty()) {
        err << " (" << error.reason() << ')';
    }
    err << after << '\n';
}

bool usableLoad(const std::string& file, const LoadResult& loaded, bool missingIsEmpty,
                std::ostream& err) {
    if (loaded.outcome == LoadOutcome::fileMissing) {
        if (missingIsEmpty) {
            return true;
        }
        err << programName << ": " << file << ": no such database file\n";
        return false;
    }
    if (!loaded.lockFileRefused.empty()) {
        err << programName << ": the lock file " << loaded.lockFile << " is not the program's own ("
            << loaded.lockFileRefused << "); " << file << " is read without it\n";
    }
    return true;
}
