#include "store/codec.h"

#include "store/catalogue.h"

#include <cereal/cereal.hpp>

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <vector>

// The archive below copies integers in the machine's order, as cereal's binary
// archives do; the file's layout is little-endian.
static_assert(std::endian::native == std::endian::little,
              "the database file layout needs a little-endian machine");

namespace {

// The lots added as the record is encoded, handed out description by
// description as the pass reaches each.
class AddedLots {
public:
    explicit AddedLots(std::span<const AddedLot> added) : rest(added) {}

    void reach(std::size_t description) {
        while (!rest.empty() && rest.front().description < description) {
            rest = rest.subspan(1);
        }
        current = description;
    }
    // The lots added to the description reached, taken once.
    std::span<const AddedLot> take() {
        const auto count = static_cast<std::size_t>(
            std::ranges::find_if(
                rest, [this](const AddedLot& lot) { return lot.description != current; }) -
            rest.begin());
        const std::span<const AddedLot> here = rest.first(count);
        rest = rest.subspan(count);
        return here;
    }

private:
    std::span<const AddedLot> rest;
    std::size_t current = 0;
};

// One direction of cereal's archives over the bytes of the layout: the
// records' serialize members hand it their fields, the functions below turn
// each into bytes or back.
template <template <class, std::uint32_t> class Direction, class Bytes>
class LayoutArchive
    : public Direction<LayoutArchive<Direction, Bytes>, cereal::AllowEmptyClassElision> {
public:
    LayoutArchive(Bytes& bytes, AddedLots& added)
        : Direction<LayoutArchive, cereal::AllowEmptyClassElision>(this), bytes(bytes),
          added(added) {}

    Bytes& bytes;
    AddedLots& added;
    // Counted as the lots are written, while they are at hand: a pass of
    // its own over a large catalogue reads it all from memory again.
    CatalogueTotals written;
};

[[noreturn]] void throwWriteError(std::uint64_t size, std::uint64_t written) {
    throw cereal::Exception("Failed to write " + std::to_string(size) +
                            " bytes to output stream! Wrote " + std::to_string(written));
}

// The encoded bytes, gathered in one large block that is handed to the output
// whenever it fills: the sink's own, or the output's.
class ByteSink {
public:
    explicit ByteSink(ByteOutput& output)
        : output(output), capacity(std::min(output.blockSize(), maximumBlock)),
          block(output.nextBlock()) {
        if (block == nullptr) {
            own = std::make_unique_for_overwrite<char[]>(capacity);
            block = own.get();
        }
    }

    // Raises the write error with the number of this write's bytes that were
    // taken when handing the full block over failed.
    void write(const void* data, std::uint64_t size) {
        if (size <= capacity - used) {
            std::memcpy(block + used, data, size);
            used += size;
            return;
        }
        const auto* bytes = static_cast<const char*>(data);
        std::uint64_t taken = 0;
        while (taken < size) {
            if (used == capacity && !drain()) {
                throwWriteError(size, taken);
            }
            const std::size_t chunk = std::min<std::uint64_t>(size - taken, capacity - used);
            std::memcpy(block + used, bytes + taken, chunk);
            used += chunk;
            taken += chunk;
        }
    }

    // A text with its length before it. A short one is copied as a whole
    // small buffer's worth of bytes, the same few instructions for every
    // size, where a copy of its exact size is a call.
    void writeText(const std::string& text) {
        const std::uint64_t length = text.size();
        // A string's storage holds its capacity and the null after it: with
        // a capacity of at least 15, 16 bytes can be read from its start.
        if (length < shortText && text.capacity() + 1 >= shortText &&
            capacity - used >= sizeof length + shortText) {
            char* at = block + used;
            std::memcpy(at, &length, sizeof length);
            std::memcpy(at + sizeof length, text.data(), shortText);
            used += sizeof length + length;
            return;
        }
        write(&length, sizeof length);
        write(text.data(), length);
    }

    bool drain() {
        if (capacity == 0 || !output.writeAll(block, used)) {
            return false;
        }
        used = 0;
        if (char* const next = output.nextBlock()) {
            block = next;
        }
        return true;
    }

    std::uint64_t pending() const { return used; }

private:
    static constexpr std::size_t maximumBlock = std::size_t{1} << 20;
    static constexpr std::size_t shortText = 16;
    ByteOutput& output;
    std::size_t capacity;
    std::size_t used = 0;
    // Not zero-filled: a small save touches only the bytes it writes.
    std::unique_ptr<char[]> own;
    char* block; // the sink's own, or the output's
};

// cereal's binary output layout, written straight into the block: a write is
// a copy, not a call through the stream buffer's virtual members.
using DatabaseOutputArchive = LayoutArchive<cereal::OutputArchive, ByteSink>;

template <class T>
requires std::is_arithmetic_v<T>
void CEREAL_SAVE_FUNCTION_NAME(DatabaseOutputArchive& archive, const T& value) {
    archive.bytes.write(&value, sizeof value);
}

void CEREAL_SAVE_FUNCTION_NAME(DatabaseOutputArchive& archive, const std::string& text) {
    archive.bytes.writeText(text);
}

template <class T>
void CEREAL_SAVE_FUNCTION_NAME(DatabaseOutputArchive& archive, const std::vector<T>& elements) {
    const std::uint64_t count = elements.size();
    archive.bytes.write(&count, sizeof count);
    for (const T& element : elements) {
        archive(element);
    }
}

// The catalogue's descriptions, each reached for the lots added to it.
void CEREAL_SAVE_FUNCTION_NAME(DatabaseOutputArchive& archive,
                               const std::vector<Drug_description>& drugs) {
    const std::uint64_t count = drugs.size();
    archive.bytes.write(&count, sizeof count);
    archive.written.descriptions += static_cast<std::int64_t>(count);
    for (std::size_t d = 0; d < drugs.size(); ++d) {
        archive.added.reach(d);
        archive(drugs[d]);
    }
}

// A description's lots, with those added to it merged in at their places.
void CEREAL_SAVE_FUNCTION_NAME(DatabaseOutputArchive& archive, const std::vector<Drug>& lots) {
    const std::span<const AddedLot> added = archive.added.take();
    const std::uint64_t count = lots.size() + added.size();
    archive.bytes.write(&count, sizeof count);
    archive.written.lots += static_cast<std::int64_t>(count);
    const auto writeLot = [&archive](const Drug& lot) {
        archive(lot);
        archive.written.boxes += lot.getLotSize();
    };
    std::size_t next = 0; // the first lot not yet written
    for (const AddedLot& lot : added) {
        for (const std::size_t until = std::min(lot.position, lots.size()); next < until; ++next) {
            writeLot(lots[next]);
        }
        writeLot(*lot.lot);
    }
    for (; next < lots.size(); ++next) {
        writeLot(lots[next]);
    }
}

class StreamOutput : public ByteOutput {
public:
    explicit StreamOutput(std::ostream& out) : out(out) {}
    bool writeAll(const char* data, std::size_t size) override {
        const auto count = static_cast<std::streamsize>(size);
        return out.rdbuf()->sputn(data, count) == count;
    }

private:
    std::ostream& out;
};

// Takes every byte and keeps only their number.
class CountingOutput : public ByteOutput {
public:
    bool writeAll(const char*, std::size_t size) override {
        total += size;
        return true;
    }
    std::uint64_t total = 0;
};

} // namespace

CatalogueTotals writeCatalogue(const Catalogue& pharmacy, ByteOutput& output,
                               std::span<const AddedLot> added) {
    ByteSink sink(output);
    CatalogueTotals written;
    {
        AddedLots lots(added);
        DatabaseOutputArchive archive(sink, lots);
        archive(pharmacy);
        written = archive.written;
    }
    if (const std::uint64_t pending = sink.pending(); !sink.drain()) {
        throwWriteError(pending, 0);
    }
    return written;
}

CatalogueTotals writeCatalogue(const Catalogue& pharmacy, std::ostream& out,
                               std::span<const AddedLot> added) {
    StreamOutput output(out);
    return writeCatalogue(pharmacy, output, added);
}

std::uint64_t encodedSize(const Catalogue& pharmacy, std::span<const AddedLot> added) {
    CountingOutput counter;
    writeCatalogue(pharmacy, counter, added);
    return counter.total;
}
