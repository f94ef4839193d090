#include "store/background_sha256.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// Taken beforehand: the caller fills one block while the hash reads the other.
constexpr std::size_t firstBlocks = 2;

} // namespace

void BackgroundSha256::prepare(std::size_t size) {
    if (worker || size == 0) {
        return;
    }
    try {
        // Not zero-filled: a small save touches only the pages it writes.
        for (std::size_t block = 0; block < firstBlocks; ++block) {
            blocks[block].bytes = std::make_unique_for_overwrite<char[]>(size);
        }
        blockSize = size;
        ringSize = mostBlocks;
        worker.emplace(mostBlocks);
        if (worker->start(1, [this] { hashHandedOver(); }) == 0) {
            worker.reset(); // hashed as handed over
        }
    } catch (const std::bad_alloc&) {
        worker.reset();
    }
    if (!worker) {
        blocks = {};
    }
}

void BackgroundSha256::hashHandedOver() {
    while (const std::optional<Worker::Item> item = worker->take()) {
        const Block& block = blocks[item->slot];
        hash.update({block.bytes.get(), block.size});
        worker->release();
    }
}

char* BackgroundSha256::freeBlock() {
    if (!worker) {
        return nullptr;
    }
    if (!given) {
        if (claimed < ringSize && !blocks[claimed].bytes) {
            // Reached for the first time, so the ring has not yet turned:
            // every block before this one is taken.
            try {
                blocks[claimed].bytes = std::make_unique_for_overwrite<char[]>(blockSize);
            } catch (const std::bad_alloc&) {
                ringSize = claimed; // the ring turns at the blocks it has
                worker->turnAt(ringSize);
            }
        }
        // Once the hash is done with the block; raises the hash's failure.
        given = worker->claim();
        ++claimed;
    }
    return blocks[given->slot].bytes.get();
}

void BackgroundSha256::handOver(std::size_t size) {
    blocks[given->slot].size = size;
    worker->handOver(given->number);
    given.reset();
}

void BackgroundSha256::update(std::string_view bytes) {
    if (!worker) {
        hash.update(bytes);
        return;
    }
    while (!bytes.empty()) {
        char* const block = freeBlock();
        const std::size_t size = std::min(bytes.size(), blockSize);
        std::memcpy(block, bytes.data(), size);
        bytes.remove_prefix(size);
        handOver(size);
    }
}

std::string BackgroundSha256::finishHex() {
    if (worker) {
        if (given) {
            handOver(0); // given and not filled: none of its bytes count
        }
        worker->finish();
        worker.reset();
        blocks = {};
        claimed = 0;
    }
    return hash.finishHex();
}
