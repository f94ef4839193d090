#pragma once

// The database file: the whole catalogue in cereal's binary layout (64-bit
// little-endian lengths and counts, 32-bit little-endian integers, records
// inline, no header).

#include <cstdint>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>

class Pharmacy;

inline const std::string databaseFileName = "pharmacy.cereal";

// A save that failed after every byte was handed over (flush, fsync, rename).
class DatabaseSaveError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class LoadOutcome { loaded, fileMissing };

struct LoadResult {
    LoadOutcome outcome = LoadOutcome::loaded;
    std::uint64_t trailingBytes = 0; // after the record: never read as part of it
};

// Loads the file into `pharmacy`. A missing file is reported, not raised; any
// other file that cannot be read in full raises the read error
// (cereal::Exception "Failed to read N bytes from input stream! Read M").
LoadResult loadDatabase(Pharmacy& pharmacy, const std::string& path = databaseFileName);

// Replaces the file with the catalogue, through a temporary file beside it
// that is renamed over it, so a failed save leaves the previous file intact.
// Raises cereal::Exception for a short write, DatabaseSaveError otherwise.
void saveDatabase(const Pharmacy& pharmacy, const std::string& path = databaseFileName);

// The same layout in memory. readPharmacy returns the number of bytes the
// record took; bytes after it are not read.
std::uint64_t readPharmacy(Pharmacy& pharmacy, std::string_view bytes);
void writePharmacy(const Pharmacy& pharmacy, std::ostream& out);
