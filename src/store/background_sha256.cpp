#include "store/background_sha256.h"

#include <algorithm>
#include <cstring>
#include <system_error>

namespace {

// Enough for the hash to lag behind the writes for a while (another process
// on its core) without holding much memory.
constexpr std::size_t blockCount = 8;

} // namespace

BackgroundSha256::~BackgroundSha256() {
    stop();
}

void BackgroundSha256::prepare(std::size_t blockSize) {
    if (worker.joinable() || blockSize == 0) {
        return;
    }
    blocks.assign(blockCount, Block{std::vector<char>(blockSize), 0});
    try {
        worker = std::thread([this] { hashQueued(); });
    } catch (const std::system_error&) {
        blocks.clear(); // hashed as handed over
    }
}

void BackgroundSha256::update(std::string_view bytes) {
    if (!worker.joinable()) {
        hash.update(bytes);
        return;
    }
    while (!bytes.empty()) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [this] { return filled < blocks.size(); });
        // The block after the filled ones is neither filled nor being hashed.
        Block& block = blocks[(next + filled) % blocks.size()];
        lock.unlock();
        block.size = std::min(bytes.size(), block.bytes.size());
        std::memcpy(block.bytes.data(), bytes.data(), block.size);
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
    changed.wait(lock, [this] { return filled < blocks.size(); });
    // The block after the filled ones is neither filled nor being hashed.
    return blocks[(next + filled) % blocks.size()].bytes.data();
}

void BackgroundSha256::handOver(std::size_t size) {
    const std::lock_guard lock(mutex);
    blocks[(next + filled) % blocks.size()].size = size;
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
        hash.update({block.bytes.data(), block.size});
        lock.lock();
        next = (next + 1) % blocks.size();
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
    blocks.clear();
    return hash.finishHex();
}
