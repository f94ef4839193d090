#include "output_buffer.h"

#include "base/write_all.h"

#include <algorithm>
#include <cerrno>
#include <charconv>

OutputBuffer::OutputBuffer(int descriptor) : fd(descriptor) {}

OutputBuffer::OutputBuffer(std::string& memory) : storage(&memory), used(memory.size()) {}

OutputBuffer::OutputBuffer(std::vector<std::string>& blocks) : blocks(&blocks) {}

OutputBuffer::~OutputBuffer() {
    if (blocks != nullptr) {
        drain();
    } else if (fd < 0) {
        storage->resize(used);
    }
}

void OutputBuffer::writeInteger(std::int64_t value) {
    constexpr std::size_t widest = 20; // -9223372036854775808
    char* const at = room(widest);
    commit(std::to_chars(at, at + widest, value).ptr);
}

void OutputBuffer::makeRoom(std::size_t size) {
    const bool inBlocks = fd >= 0 || blocks != nullptr;
    if (inBlocks && used > 0 && used + size > capacity) {
        drain();
    }
    if (size <= storage->size() - used) {
        return;
    }
    // Grown by doubling, a file's block up to its capacity: a small output
    // touches little memory.
    std::size_t wanted = std::max({used + size, 2 * storage->size(), std::size_t{4096}});
    if (fd >= 0) {
        wanted = std::max(used + size, std::min(wanted, capacity));
    } else if (blocks != nullptr) {
        // Each kept block is filled once: made whole at once.
        wanted = std::max(used + size, capacity);
    }
    storage->resize(wanted);
}

void OutputBuffer::drain() {
    if (blocks != nullptr) {
        if (used > 0) {
            own.resize(used);
            blocks->push_back(std::move(own));
            own = std::string();
            used = 0;
        }
        return;
    }
    if (fd < 0) {
        storage->resize(used);
        return;
    }
    if (failure == 0 && !writeAll(fd, std::string_view(storage->data(), used))) {
        failure = errno;
    }
    used = 0;
}

bool OutputBuffer::flush() {
    drain();
    return failure == 0;
}

void OutputBuffer::writeBlock(std::string_view bytes) {
    if (fd < 0) {
        write(bytes);
        return;
    }
    drain();
    if (failure == 0 && !writeAll(fd, bytes)) {
        failure = errno;
    }
}
