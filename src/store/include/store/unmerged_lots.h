#pragma once

// The lots a merge could not keep in the database file, written beside it as
// a CSV file in the columns that a delivery's import reads, so that nothing
// another run added is lost: "<file>.unmerged-YYYYMMDD-HHMMSS.csv", then
// "-1", "-2" ... before ".csv" where the name is taken. Never overwritten.

#include "store/drug.h"

#include <optional>
#include <span>
#include <string>
#include <sys/stat.h>

// The CSV text of `lots`: a header, then one row a lot, RFC 4180.
std::string unmergedLotsCsv(std::span<const Drug> lots);

// Writes the file beside `databasePath`, with the database file's group and
// mode as a backup takes them (`database`, where it exists), and syncs it;
// returns its name, or nothing with errno set.
std::optional<std::string> writeUnmergedLots(const std::string& databasePath,
                                             std::span<const Drug> lots,
                                             const struct stat* database);
