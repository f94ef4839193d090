#pragma once

// The one large buffer that pharmacy-db's output goes through.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

// Bytes gathered in a large block and written to a file descriptor whenever
// it fills, or kept in memory: in one string (there once flushed), or as a
// list of blocks, each kept as it fills (the last once flushed), where a
// string grown by doubling would touch and copy twice the bytes. After a failed write,
// nothing more is written and `error` holds the errno.
class OutputBuffer {
public:
    explicit OutputBuffer(int descriptor);
    explicit OutputBuffer(std::string& memory);
    explicit OutputBuffer(std::vector<std::string>& blocks);
    OutputBuffer(const OutputBuffer&) = delete;
    OutputBuffer& operator=(const OutputBuffer&) = delete;
    ~OutputBuffer();

    void write(std::string_view bytes) {
        char* const at = room(bytes.size());
        // memcpy by name, and none of an empty text, which may have no address.
        if (!bytes.empty()) {
            std::memcpy(at, bytes.data(), bytes.size());
        }
        used += bytes.size();
    }
    void put(char byte) {
        *room(1) = byte;
        ++used;
    }
    void writeInteger(std::int64_t value);
    // Room for `size` bytes after the gathered ones, to be written in place
    // (no copy, no filling of the room first); commit(end) then counts those
    // up to `end` among the gathered bytes.
    char* room(std::size_t size) {
        if (size > storage->size() - used) {
            makeRoom(size);
        }
        return storage->data() + used;
    }
    void commit(const char* end) { used = static_cast<std::size_t>(end - storage->data()); }
    // The room after the gathered bytes, at least what room() was asked for.
    std::size_t spare() const { return storage->size() - used; }
    // Writes out what is gathered; false once a write has failed.
    bool flush();
    // Writes out what is gathered, then `bytes`, with no copy of them.
    void writeBlock(std::string_view bytes);
    int error() const { return failure; }

private:
    void makeRoom(std::size_t size);
    void drain();

    // Small enough to stay in the processor's cache while it is filled and written.
    static constexpr std::size_t capacity = 1 << 18;
    int fd = -1;
    // The bytes gathered are the first `used` of `storage`: the caller's
    // string in memory, else a block of its own, written out or kept in
    // `blocks` when it fills.
    std::string own;
    std::string* storage = &own;
    std::vector<std::string>* blocks = nullptr;
    std::size_t used = 0;
    int failure = 0;
};
