#pragma once

// How every pharmacy-db command reads the database file and says why it
// cannot: from the load's own error and result, as the store gives them.

#include "store/database_file.h"

#include <optional>
#include <ostream>
#include <string>
#include <string_view>

// Tells that `file` could not be read: the load's read error on a line, then
// "pharmacy-db: FILE: the database file could not be read (REASON)", the
// reason left out where the load gives none, and `after` (a write command's
// "; nothing was written").
void reportUnreadableDatabase(const std::string& file, const LoadError& error,
                              std::string_view after, std::ostream& err);

// Whether what the load of `file` found may be used: a missing file only
// where `missingIsEmpty`, else it is told. Tells, too, that the lock file
// was not used for the read.
bool usableLoad(const std::string& file, const LoadResult& loaded, bool missingIsEmpty,
                std::ostream& err);

// Runs `load`, a read of `file` or a save that loads it first: its result,
// or none when the load raises its error, which is told (with `after`).
// Only the load's error is caught: anything else goes on to the caller.
template <class Load>
auto whileLoading(const std::string& file, std::string_view after, std::ostream& err, Load load)
    -> std::optional<decltype(load())> {
    try {
        return load();
    } catch (const LoadError& error) {
        reportUnreadableDatabase(file, error, after, err);
        return std::nullopt;
    }
}

// A report's read of `file` with `read(file)` (a load, or a visit of its
// records) into `result`: false, with the reason told, when the file cannot
// be read or is missing.
template <class Read>
bool readDatabase(const std::string& file, LoadResult& result, std::ostream& err, Read read) {
    const std::optional<LoadResult> loaded =
        whileLoading(file, "", err, [&] { return read(file); });
    if (!loaded) {
        return false;
    }
    result = *loaded;
    return usableLoad(file, result, false, err);
}
