#pragma once

// The database file's byte layout, cereal's binary one: 64-bit little-endian
// lengths and counts, 32-bit little-endian integers, records inline, no
// header. Only bytes: where they come from or go is the caller's concern.

#include "store/catalogue_totals.h"
#include "store/drug.h"
#include "store/drug_description.h"
#include "store/records.h"

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

class Catalogue;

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
    virtual std::size_t blockSize() const { return defaultBlockSize; }
    // A block of blockSize() bytes for the encoder to fill and hand to
    // writeAll, where the output keeps reading a block after writeAll
    // returns (until it gives the block out again); null, the default, for
    // the encoder's own block.
    virtual char* nextBlock() { return nullptr; }
    static constexpr std::size_t defaultBlockSize = std::size_t{1} << 20;
};

// Reads one `Catalogue` record from the first `size` bytes of `input` (or
// from `bytes`) and returns the number of bytes it took; bytes after it are
// not read. Raises the read error (cereal::Exception "Failed to read N bytes
// from input stream! Read M") when the bytes end first.
std::uint64_t readCatalogue(Catalogue& pharmacy, std::string_view bytes);
std::uint64_t readCatalogue(Catalogue& pharmacy, ByteInput& input, std::uint64_t size);

// One pass over the file's records, for readers that keep little of them:
// each description, then each of its lots, handed to a visitor as views into
// a block of the file's bytes. No allocation a field; the block grows only to
// hold the largest record.
struct CompositionView {
    std::string_view name;
    std::int32_t quantity = 0;
};

// A description's fields before its lots, and the number of lots announced.
struct DescriptionView {
    std::string_view name;
    std::span<const CompositionView> composition;
    std::string_view form;
    std::string_view indications;
    std::span<const std::string_view> administration;
    std::span<const std::string_view> contraindication;
    std::string_view laboratoryName;
    std::string_view laboratoryAddress;
    std::int32_t autorisationNumber = 0;
    std::string_view firstAutorisation;
    std::string_view renewAutorisation;
    std::uint64_t lotCount = 0;
};

struct LotView {
    std::string_view name;
    std::string_view id;
    std::string_view manufactureDate;
    std::string_view expirationDate;
    std::int32_t lotSize = 0;
};

// Told of the records in file order: the label, then each description
// followed by its lots and descriptionEnded. A view (and the spans of a
// description) stays valid until blockMoving, which comes before the bytes
// under every view handed so far move; a visitor copies there what it still
// needs. A description's view is valid at least until its first lot.
class CatalogueVisitor {
public:
    virtual ~CatalogueVisitor() = default;
    virtual void label(std::string_view) {}
    virtual void description(const DescriptionView&) {}
    virtual void lot(const LotView&) {}
    virtual void descriptionEnded() {}
    virtual void blockMoving() {}
};

// The size of the block that visitCatalogue reads the file in, by default.
inline constexpr std::size_t visitBlockSize = std::size_t{256} << 10;

// Visits the `Catalogue` record in the first `size` bytes of `input` (or in
// `bytes`) and returns the number of bytes it took, with the bounds and the
// read error of readCatalogue: a file that readCatalogue rejects is visited up
// to the record where it fails, then raises the same error.
std::uint64_t visitCatalogue(ByteInput& input, std::uint64_t size, CatalogueVisitor& visitor,
                             std::size_t blockSize = visitBlockSize);
std::uint64_t visitCatalogue(std::string_view bytes, CatalogueVisitor& visitor);
// The same records from a loaded catalogue, whose views stay valid while it
// is unchanged (blockMoving never comes).
void visitCatalogue(const Catalogue& pharmacy, CatalogueVisitor& visitor);

// A lot written into a description's lots as the record is encoded, where
// Drug_description::insertLots would put it: before the lot at `position` of
// the description at `description` in catalogue order (at the end past its
// last lot). Neither the catalogue nor the lot is copied: a large delivery
// costs no copy of either. The caller keeps `lot` until the write is over.
struct AddedLot {
    std::size_t description = 0;
    std::size_t position = 0;
    const Drug* lot = nullptr;
};

// Writes the record, with `added` (in order of description, then of
// position; lots of one place in the order they come; each description
// within the catalogue) among the lots; raises the write error
// (cereal::Exception "Failed to write N bytes to output stream! Wrote M")
// when the output takes less. Returns the totals of what it wrote, the
// added lots with the rest.
CatalogueTotals writeCatalogue(const Catalogue& pharmacy, ByteOutput& output,
                               std::span<const AddedLot> added = {});
CatalogueTotals writeCatalogue(const Catalogue& pharmacy, std::ostream& out,
                               std::span<const AddedLot> added = {});

// The number of bytes writeCatalogue writes.
std::uint64_t encodedSize(const Catalogue& pharmacy, std::span<const AddedLot> added = {});

// The fewest bytes an element of a stored list takes: a list reserves no more
// elements than the bytes left could hold.
template <class T> inline constexpr std::uint64_t minimumEncodedSize = 0;
template <> inline constexpr std::uint64_t minimumEncodedSize<std::string> = 8;
template <> inline constexpr std::uint64_t minimumEncodedSize<tComposition> = 12;
template <> inline constexpr std::uint64_t minimumEncodedSize<Drug> = 36;
template <> inline constexpr std::uint64_t minimumEncodedSize<Drug_description> = 92;
