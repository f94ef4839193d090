#include "store/background_sha256.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <system_error>

namespace {

// Taken beforehand: the caller fills one block while the hash reads the other.
constexpr std::size_t firstBlocks = 2;

} // namespace

BackgroundSha256::~BackgroundSha256() {
    stop();
}

void BackgroundSha256::prepare(std::size_t size) {
    if (worker.joinable() || size == 0) {
        return;
    }
    try {
        // Not zero-filled: a small save touches only the pages it writes.
        for (std::size_t block = 0; block < firstBlocks; ++block) {
            blocks[block].bytes = std::make_unique_for_overwrite<char[]>(size);
        }
        blockSize = size;
        ringSize = mostBlocks;
        worker = std::thread([this] { hashQueued(); });
    } catch (const std::bad_alloc&) {
        blocks = {}; // hashed as handed over
    } catch (const std::system_error&) {
        blocks = {};
    }
}

BackgroundSha256::Block& BackgroundSha256::blockToFill(std::unique_lock<std::mutex>& lock) {
    changed.wait(lock, [this] { return filled < ringSize; });
    const std::size_t index = (next + filled) % ringSize;
    Block& block = blocks[index];
    if (!block.bytes) {
        // Reached for the first time, so the ring has not yet turned: every
        // block before this one is taken.
        try {
            block.bytes = std::make_unique_for_overwrite<char[]>(blockSize);
        } catch (const std::bad_alloc&) {
            ringSize = index; // the ring turns at the blocks it has
            return blockToFill(lock);
        }
    }
    return block;
}

void BackgroundSha256::update(std::string_view bytes) {
    if (!worker.joinable()) {
        hash.update(bytes);
        return;
    }
    while (!bytes.empty()) {
        std::unique_lock lock(mutex);
        Block& block = blockToFill(lock);
        lock.unlock();
        block.size = std::min(bytes.size(), blockSize);
        std::memcpy(block.bytes.get(), bytes.data(), block.size);
        bytes.remove_prefix(block.size);
        lock.lock();
        ++filled;
        changed.notify_all();
    }
}

char* BackgroundSha256::freeBlock() {
    if (!worker.joinable()) {
        return nullptr;
    }
    std::unique_lock lock(mutex);
    return blockToFill(lock).bytes.get();
}

void BackgroundSha256::handOver(std::size_t size) {
    const std::lock_guard lock(mutex);
    blocks[(next + filled) % ringSize].size = size;
    ++filled;
    changed.notify_all();
}

void BackgroundSha256::hashQueued() {
    std::unique_lock lock(mutex);
    for (;;) {
        changed.wait(lock, [this] { return filled > 0 || finishing; });
        if (filled == 0) {
            return;
        }
        const Block& block = blocks[next];
        lock.unlock();
        hash.update({block.bytes.get(), block.size});
        lock.lock();
        next = (next + 1) % ringSize;
        --filled;
        changed.notify_all();
    }
}

void BackgroundSha256::stop() {
    if (!worker.joinable()) {
        return;
    }
    {
        const std::lock_guard lock(mutex);
        finishing = true;
    }
    changed.notify_all();
    worker.join();
    finishing = false;
}

std::string BackgroundSha256::finishHex() {
    stop();
    blocks = {};
    return hash.finishHex();
}
