#pragma once

// SHA-256 of bytes handed over in blocks, computed on a second thread while
// the caller goes on: the save hashes the catalogue as it writes it without
// waiting for the hash. Each block is copied, so the caller may reuse its
// buffer at once.

#include "store/ledger.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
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

    void update(std::string_view bytes);
    // Waits for the blocks handed over, then gives the digest as 64
    // lower-case hex digits.
    std::string finishHex();

private:
    void hashQueued();
    void stop();

    Sha256 hash;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::vector<char>> queued; // waiting for the hash, in order
    std::vector<std::vector<char>> spare; // hashed, their storage kept for the next
    bool finishing = false;
    bool alone = false; // no thread could be started: hashed as handed over
    std::thread worker;
};
