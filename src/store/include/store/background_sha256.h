#pragma once

// SHA-256 of bytes handed over in blocks, computed on a second thread while
// the caller goes on: the save hashes the catalogue as it writes it without
// waiting for the hash. The blocks are a ring of buffers taken beforehand:
// the caller fills one in place and hands it over (the encoder writes
// straight into them), or hands over bytes of its own, which are copied.

#include "store/ledger.h"

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

class BackgroundSha256 {
public:
    BackgroundSha256() = default;
    BackgroundSha256(const BackgroundSha256&) = delete;
    BackgroundSha256& operator=(const BackgroundSha256&) = delete;
    ~BackgroundSha256();

    // Takes the buffers and the thread before the first byte, so that update
    // allocates nothing (a save allocates nothing once it writes). Without
    // it, or where no thread can be started, update hashes as it is called.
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

private:
    struct Block {
        std::vector<char> bytes; // its capacity, taken by prepare
        std::size_t size = 0;
    };
    void hashQueued();
    void stop();

    Sha256 hash;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Block> blocks; // a ring: `filled` blocks from `next` wait for the hash
    std::size_t next = 0;
    std::size_t filled = 0;
    bool finishing = false;
    std::thread worker;
};
