#include "store/codec.h"

#include "store/catalogue.h"

#include <cereal/cereal.hpp>

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <vector>

// The archives below copy integers in the machine's order, as cereal's binary
// archives do; the file's layout is little-endian.
static_assert(std::endian::native == std::endian::little,
              "the database file layout needs a little-endian machine");

namespace {

[[noreturn]] void throwReadError(std::uint64_t asked, std::uint64_t obtained) {
    throw cereal::Exception("Failed to read " + std::to_string(asked) +
                            " bytes from input stream! Read " + std::to_string(obtained));
}

// The encoded bytes, from memory or read from an input in large blocks. It
// always knows how many bytes are left, so that no stored length can make the
// load reserve more than the input holds.
class ByteSource {
public:
    explicit ByteSource(std::string_view bytes) : window(bytes), left(bytes.size()) {}
    ByteSource(ByteInput& input, std::uint64_t size)
        : input(&input), left(size), blockSize(std::min<std::uint64_t>(size, 1 << 20)),
          block(std::make_unique_for_overwrite<char[]>(blockSize)) {}

    std::uint64_t remaining() const { return left; }
    std::uint64_t consumed() const { return taken; }

    void read(void* destination, std::uint64_t size) {
        if (size > left) {
            throwReadError(size, left);
        }
        // Most reads lie within the block already read.
        if (size <= window.size()) {
            std::memcpy(destination, window.data(), size);
            advance(size);
            return;
        }
        auto* out = static_cast<char*>(destination);
        std::uint64_t obtained = 0;
        while (obtained < size) {
            if (window.empty() && !refill()) {
                throwReadError(size, obtained);
            }
            const std::size_t chunk = std::min<std::uint64_t>(window.size(), size - obtained);
            std::memcpy(out + obtained, window.data(), chunk);
            window.remove_prefix(chunk);
            obtained += chunk;
        }
        left -= size;
        taken += size;
    }

    // Replaces `text` with the next `length` bytes, copied once, with no
    // zero fill first when they are in the block already read.
    void readText(std::string& text, std::uint64_t length) {
        if (length > left) {
            throwReadError(length, left);
        }
        if (length <= window.size()) {
            text.assign(window.data(), length);
            advance(length);
            return;
        }
        text.resize(length);
        read(text.data(), length);
    }

private:
    void advance(std::uint64_t size) {
        window.remove_prefix(size);
        left -= size;
        taken += size;
    }

    bool refill() {
        if (input == nullptr) {
            return false;
        }
        const std::size_t count = input->readSome(block.get(), blockSize);
        if (count == 0) {
            return false;
        }
        window = std::string_view(block.get(), count);
        return true;
    }

    ByteInput* input = nullptr;
    std::string_view window;
    std::uint64_t left = 0;
    std::uint64_t taken = 0;
    std::size_t blockSize = 0;
    // Not zero-filled: only bytes read into it are ever looked at.
    std::unique_ptr<char[]> block;
};

// One direction of cereal's archives over the bytes of the layout: the
// records' serialize members hand it their fields, the functions below turn
// each into bytes or back.
template <template <class, std::uint32_t> class Direction, class Bytes>
class LayoutArchive
    : public Direction<LayoutArchive<Direction, Bytes>, cereal::AllowEmptyClassElision> {
public:
    explicit LayoutArchive(Bytes& bytes)
        : Direction<LayoutArchive, cereal::AllowEmptyClassElision>(this), bytes(bytes) {}

    Bytes& bytes;
};

using DatabaseInputArchive = LayoutArchive<cereal::InputArchive, ByteSource>;

template <class T>
requires std::is_arithmetic_v<T>
void CEREAL_LOAD_FUNCTION_NAME(DatabaseInputArchive& archive, T& value) {
    archive.bytes.read(&value, sizeof value);
}

void CEREAL_LOAD_FUNCTION_NAME(DatabaseInputArchive& archive, std::string& text) {
    std::uint64_t length = 0;
    archive.bytes.read(&length, sizeof length);
    if (length > archive.bytes.remaining()) {
        throwReadError(length, archive.bytes.remaining());
    }
    archive.bytes.readText(text, length);
}

template <class T>
void CEREAL_LOAD_FUNCTION_NAME(DatabaseInputArchive& archive, std::vector<T>& elements) {
    static_assert(minimumEncodedSize<T> > 0, "every stored element type needs its minimum size");
    std::uint64_t count = 0;
    archive.bytes.read(&count, sizeof count);
    elements.clear();
    elements.reserve(std::min(count, archive.bytes.remaining() / minimumEncodedSize<T>));
    for (std::uint64_t i = 0; i < count; ++i) {
        archive(elements.emplace_back());
    }
}

[[noreturn]] void throwWriteError(std::uint64_t size, std::uint64_t written) {
    throw cereal::Exception("Failed to write " + std::to_string(size) +
                            " bytes to output stream! Wrote " + std::to_string(written));
}

// The encoded bytes, gathered in one large block that is handed to the output
// whenever it fills.
class ByteSink {
public:
    explicit ByteSink(ByteOutput& output)
        : output(output), capacity(std::min(output.blockSize(), maximumBlock)),
          block(std::make_unique_for_overwrite<char[]>(capacity)) {}

    // Raises the write error with the number of this write's bytes that were
    // taken when handing the full block over failed.
    void write(const void* data, std::uint64_t size) {
        if (size <= capacity - used) {
            std::memcpy(block.get() + used, data, size);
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
            std::memcpy(block.get() + used, bytes + taken, chunk);
            used += chunk;
            taken += chunk;
        }
    }

    bool drain() {
        if (capacity == 0 || !output.writeAll(block.get(), used)) {
            return false;
        }
        used = 0;
        return true;
    }

    std::uint64_t pending() const { return used; }

private:
    static constexpr std::size_t maximumBlock = std::size_t{1} << 20;
    ByteOutput& output;
    std::size_t capacity;
    std::size_t used = 0;
    // Not zero-filled: a small save touches only the bytes it writes.
    std::unique_ptr<char[]> block;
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
    const std::uint64_t length = text.size();
    archive.bytes.write(&length, sizeof length);
    archive.bytes.write(text.data(), length);
}

template <class T>
void CEREAL_SAVE_FUNCTION_NAME(DatabaseOutputArchive& archive, const std::vector<T>& elements) {
    const std::uint64_t count = elements.size();
    archive.bytes.write(&count, sizeof count);
    for (const T& element : elements) {
        archive(element);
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

std::uint64_t readPharmacy(Pharmacy& pharmacy, std::string_view bytes) {
    ByteSource source(bytes);
    DatabaseInputArchive archive(source);
    archive(pharmacy);
    return source.consumed();
}

std::uint64_t readPharmacy(Pharmacy& pharmacy, ByteInput& input, std::uint64_t size) {
    ByteSource source(input, size);
    DatabaseInputArchive archive(source);
    archive(pharmacy);
    return source.consumed();
}

void writePharmacy(const Pharmacy& pharmacy, ByteOutput& output) {
    ByteSink sink(output);
    {
        DatabaseOutputArchive archive(sink);
        archive(pharmacy);
    }
    if (const std::uint64_t pending = sink.pending(); !sink.drain()) {
        throwWriteError(pending, 0);
    }
}

void writePharmacy(const Pharmacy& pharmacy, std::ostream& out) {
    StreamOutput output(out);
    writePharmacy(pharmacy, output);
}

std::uint64_t encodedSize(const Pharmacy& pharmacy) {
    CountingOutput counter;
    writePharmacy(pharmacy, counter);
    return counter.total;
}
