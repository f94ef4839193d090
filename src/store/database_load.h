#pragma once

// The reads of the database file that a save and the file as a run knows it
// make besides the load: under the save's lock, and with the version read.

#include "store/catalogue_totals.h"
#include "store/database_file.h"

#include <cstdint>
#include <optional>
#include <string>

class Catalogue;
class CatalogueVisitor;

// Loads the file into `pharmacy` as loadDatabase does, and gives the version
// read (`identity`, for a regular file) and the lock file's count of saves
// then (`saves`, where the read took the lock file's read lock). `lockHeld`:
// the caller holds the save's lock, which a reader's lock on another
// descriptor would wait for.
LoadResult loadFile(Catalogue& pharmacy, const std::string& path,
                    std::optional<FileIdentity>* identity, bool lockHeld = false,
                    std::optional<std::uint64_t>* saves = nullptr);
// Visits the file as it is now in one pass, under the save's lock that the
// caller holds; otherwise as loadFile.
LoadResult visitFileHeld(const std::string& path, CatalogueVisitor& visitor,
                         std::optional<FileIdentity>* identity);
// The totals of the file at `path`, read under the save's lock; none where
// it cannot be read.
std::optional<CatalogueTotals> totalsOfFile(const std::string& path);
