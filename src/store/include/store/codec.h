#pragma once

// The database file's byte layout, cereal's binary one: 64-bit little-endian
// lengths and counts, 32-bit little-endian integers, records inline, no
// header. Only bytes: where they come from or go is the caller's concern.

#include "store/drug.h"
#include "store/drug_description.h"
#include "store/records.h"

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

class Pharmacy;

// Where encoded bytes come from, a block at a time.
class ByteInput {
public:
    virtual ~ByteInput() = default;
    // Reads up to `size` bytes into `buffer`; 0 at the end or on a failure.
    virtual std::size_t readSome(char* buffer, std::size_t size) = 0;
};

// Where encoded bytes go, a block at a time.
class ByteOutput {
public:
    virtual ~ByteOutput() = default;
    // Writes all `size` bytes, or returns false.
    virtual bool writeAll(const char* data, std::size_t size) = 0;
    // The most bytes gathered before a write; 0 for an output that takes
    // nothing, whose first write then fails with nothing written.
    virtual std::size_t blockSize() const { return std::size_t{1} << 20; }
};

// Reads one `Pharmacy` record from the first `size` bytes of `input` (or
// from `bytes`) and returns the number of bytes it took; bytes after it are
// not read. Raises the read error (cereal::Exception "Failed to read N bytes
// from input stream! Read M") when the bytes end first.
std::uint64_t readPharmacy(Pharmacy& pharmacy, std::string_view bytes);
std::uint64_t readPharmacy(Pharmacy& pharmacy, ByteInput& input, std::uint64_t size);

// Writes the record; raises the write error (cereal::Exception "Failed to
// write N bytes to output stream! Wrote M") when the output takes less.
void writePharmacy(const Pharmacy& pharmacy, ByteOutput& output);
void writePharmacy(const Pharmacy& pharmacy, std::ostream& out);

// The number of bytes writePharmacy writes.
std::uint64_t encodedSize(const Pharmacy& pharmacy);

// The fewest bytes an element of a stored list takes: a list reserves no more
// elements than the bytes left could hold.
template <class T> inline constexpr std::uint64_t minimumEncodedSize = 0;
template <> inline constexpr std::uint64_t minimumEncodedSize<std::string> = 8;
template <> inline constexpr std::uint64_t minimumEncodedSize<tComposition> = 12;
template <> inline constexpr std::uint64_t minimumEncodedSize<Drug> = 36;
template <> inline constexpr std::uint64_t minimumEncodedSize<Drug_description> = 92;
