#pragma once

// SHA-256 of bytes handed over in blocks, computed on a second thread while
// the caller goes on: the save hashes the catalogue as it writes it without
// waiting for the hash. The blocks are a ring of buffers: the caller fills
// one in place and hands it over (the encoder writes straight into them), or
// hands over bytes of its own, which are copied. A failure of the hash is
// raised where the caller next asks for a block (freeBlock, update), or at
// finishHex().

#include "base/worker.h"
#include "store/ledger.h"

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class BackgroundSha256 {
public:
    BackgroundSha256() = default;
    BackgroundSha256(const BackgroundSha256&) = delete;
    BackgroundSha256& operator=(const BackgroundSha256&) = delete;
    ~BackgroundSha256() = default;

    // Takes the first buffers and the thread before the first byte. Without
    // it, or where they cannot be had, update hashes as it is called.
    void prepare(std::size_t blockSize);
    void update(std::string_view bytes);
    // A block of the ring to fill, of the size prepared, once the hash is
    // done with it; null when unprepared. The first `size` bytes of the
    // block last given are hashed with handOver(size); a block given and
    // not handed over is simply given again.
    char* freeBlock();
    void handOver(std::size_t size);
    // Waits for the blocks handed over, then gives the digest as 64
    // lower-case hex digits.
    std::string finishHex();

    // The ring's blocks, taken as they are first needed. The encoder slows
    // down when it fills again a block that the hash read shortly before
    // (likely as the hash's core still holds it in its caches): a save of a
    // 110 MB file took 75 ms to encode with 8 blocks of 1 MiB, 44 ms with 32.
    static constexpr std::size_t mostBlocks = 32;

private:
    struct Block {
        std::unique_ptr<char[]> bytes; // taken when the ring first reaches it
        std::size_t size = 0;
    };
    // The thread's: hashes the blocks handed over, in turn.
    void hashHandedOver();

    Sha256 hash;
    std::size_t blockSize = 0;
    std::array<Block, mostBlocks> blocks{};
    std::size_t ringSize = 0;          // the blocks the ring turns at
    std::size_t claimed = 0;           // the blocks given out so far
    std::optional<Worker::Item> given; // given out and not yet handed over
    std::optional<Worker> worker;      // last: its thread ends before the blocks go
};
