// The hash of blocks handed to the second thread is the hash of their bytes
// in order, whatever their sizes and however soon the caller reuses them.
#include "store/background_sha256.h"

#include "failing_allocation.h"
#include "failing_digest.h"
#include "store/ledger.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The threads of this process, by their ids.
std::set<std::string> threadIds() {
    std::set<std::string> ids;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        ids.insert(task.path().filename().string());
    }
    return ids;
}

// The signals that a thread of this process blocks, as the kernel shows them.
std::uint64_t blockedSignals(const std::string& thread) {
    std::ifstream status("/proc/self/task/" + thread + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("SigBlk:")) {
            return std::stoull(line.substr(7), nullptr, 16);
        }
    }
    ADD_FAILURE() << "no SigBlk for thread " << thread;
    return 0;
}

} // namespace

TEST(BackgroundSha256, HashesTheBlocksInTheOrderTheyCame) {
    const std::vector<std::size_t> sizes = {0, 1, 63, 64, 65, 1 << 20, 0, 7, 3 << 20, 1000};
    BackgroundSha256 hash;
    // Blocks smaller than some of the pieces, which go over in several.
    hash.prepare(1000);
    std::string all;
    std::string block;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        // One buffer, overwritten as soon as it is handed over.
        block.assign(sizes[i], static_cast<char>('a' + i));
        hash.update(block);
        all += block;
        block.assign(block.size(), '?');
    }
    EXPECT_EQ(hash.finishHex(), sha256Hex(all));
}

// Blocks filled in place and handed over, between bytes copied in: each
// block filled is hashed before it is given out again.
TEST(BackgroundSha256, BlocksFilledInPlaceAreHashedInTurn) {
    BackgroundSha256 hash;
    hash.prepare(100);
    std::string all;
    for (std::size_t i = 0; i < 40; ++i) {
        char* const block = hash.freeBlock();
        ASSERT_NE(block, nullptr);
        // A block given and not handed over is given again.
        if (i % 7 == 3) {
            EXPECT_EQ(hash.freeBlock(), block);
        }
        const std::size_t size = (i * 37) % 101;
        std::fill_n(block, size, static_cast<char>('A' + i % 26));
        all.append(block, size);
        hash.handOver(size);
        if (i % 5 == 0) {
            const std::string copied(i, static_cast<char>('a' + i % 26));
            hash.update(copied);
            all += copied;
        }
    }
    EXPECT_EQ(hash.finishHex(), sha256Hex(all));
}

// Unprepared, it hashes on the caller's thread: the same digest.
TEST(BackgroundSha256, UnpreparedHashesAsItIsCalled) {
    BackgroundSha256 hash;
    EXPECT_EQ(hash.freeBlock(), nullptr); // no blocks to fill in place
    hash.update("abc");
    hash.update("def");
    EXPECT_EQ(hash.finishHex(), sha256Hex("abcdef"));
}

// The hash's thread blocks every signal, as the other threads beside the
// caller's do: the menu's signals reach the thread that reads the terminal.
TEST(BackgroundSha256, TheHashsThreadTakesNoSignal) {
    const std::set<std::string> before = threadIds();
    BackgroundSha256 hash;
    hash.prepare(64);
    // One block more than the ring holds: given once the thread has hashed
    // the first, so that the thread runs with its own mask (a thread being
    // made blocks every signal until it starts).
    std::string all;
    for (std::size_t k = 0; k <= BackgroundSha256::mostBlocks; ++k) {
        char* const block = hash.freeBlock();
        ASSERT_NE(block, nullptr);
        std::fill_n(block, 64, static_cast<char>('a' + k % 26));
        all.append(block, 64);
        hash.handOver(64);
    }
    std::vector<std::string> made;
    std::ranges::set_difference(threadIds(), before, std::back_inserter(made));
    ASSERT_EQ(made.size(), 1u);
    const std::uint64_t blocked = blockedSignals(made.front());
    for (int signal = 1; signal <= 64 && signal < NSIG; ++signal) {
        // SIGKILL and SIGSTOP cannot be blocked, nor the C library's own
        // signals below SIGRTMIN.
        const bool blockable =
            signal != SIGKILL && signal != SIGSTOP && (signal < 32 || signal >= SIGRTMIN);
        if (blockable) {
            EXPECT_NE(blocked & (std::uint64_t{1} << (signal - 1)), 0u) << signal;
        }
    }
    EXPECT_EQ(hash.finishHex(), sha256Hex(all));
}

TEST(BackgroundSha256, NothingHandedOverIsTheHashOfNothing) {
    BackgroundSha256 hash;
    hash.prepare(64);
    EXPECT_EQ(hash.finishHex(), sha256Hex(""));
    EXPECT_EQ(std::string(emptySha256), sha256Hex(""));
}

// Blocks filled far faster than they are hashed: the ring grows to its most
// blocks, then gives each one out again only once it is hashed. A block
// given back too soon, or a grown one out of turn, changes the digest.
TEST(BackgroundSha256, ARingFilledFasterThanHashedKeepsEveryBlock) {
    constexpr std::size_t blockSize = std::size_t{1} << 20;
    constexpr std::size_t blockCount = 3 * BackgroundSha256::mostBlocks + 5;
    const auto sizeOf = [](std::size_t i) { return blockSize - i % 3; };
    // Block i's bytes, made again for the expected digest: hashing them
    // here as they are handed over would slow the filling to the hash's pace.
    const auto fill = [&](std::size_t i, char* block) {
        std::fill_n(block, sizeOf(i), static_cast<char>(i * 7 + 1));
        block[i % sizeOf(i)] = '!';
    };
    BackgroundSha256 hash;
    hash.prepare(blockSize);
    for (std::size_t i = 0; i < blockCount; ++i) {
        char* const block = hash.freeBlock();
        ASSERT_NE(block, nullptr);
        fill(i, block);
        hash.handOver(sizeOf(i));
    }
    const std::string digest = hash.finishHex();
    Sha256 expected;
    std::string block(blockSize, '\0');
    for (std::size_t i = 0; i < blockCount; ++i) {
        fill(i, block.data());
        expected.update({block.data(), sizeOf(i)});
    }
    EXPECT_EQ(digest, expected.finishHex());
}

// For k = 1, 2, ... the k-th allocation fails, wherever it falls: the first
// blocks, the thread, or a block the ring grows by. The hash is made on the
// caller's thread, or in a ring that turns at the blocks it has; the digest
// is the same.
TEST(BackgroundSha256, AnAllocationThatFailsLeavesTheDigestAsItIs) {
    constexpr std::size_t blockSize = 4096;
    constexpr std::size_t blockCount = BackgroundSha256::mostBlocks + 10;
    std::string all;
    for (std::size_t i = 0; i < blockCount; ++i) {
        all.append(blockSize, static_cast<char>('a' + i % 26));
    }
    const std::string expected = sha256Hex(all);
    for (std::size_t k = 1;; ++k) {
        SCOPED_TRACE("allocation " + std::to_string(k) + " fails");
        BackgroundSha256 hash;
        failing_allocation::failAt(k);
        hash.prepare(blockSize);
        for (std::size_t i = 0; i < blockCount; ++i) {
            const std::string_view bytes(all.data() + i * blockSize, blockSize);
            if (char* const block = hash.freeBlock()) {
                std::copy(bytes.begin(), bytes.end(), block);
                hash.handOver(bytes.size());
            } else {
                hash.update(bytes);
            }
        }
        const bool failedOne = failing_allocation::made() >= k;
        failing_allocation::failAt(0);
        EXPECT_EQ(hash.finishHex(), expected);
        if (!failedOne) {
            break;
        }
    }
}

// libcrypto refuses a step of the hash, on its thread or on the caller's:
// the exception reaches the caller, at the next block given or handed over
// (long before the last of many, for the thread's) or at finishHex.
TEST(BackgroundSha256, AStepThatLibcryptoRefusesReachesTheCaller) {
    using failing_digest::Step;
    constexpr std::size_t blockSize = 1000;
    constexpr std::size_t blockCount = 4 * BackgroundSha256::mostBlocks;
    const struct {
        const char* name;
        bool prepared;
        Step step;
        std::size_t k;
        bool beforeTheLastBlock;
    } cases[] = {
        {"the thread's first block", true, Step::update, 1, true},
        {"a later block on the thread", true, Step::update, 20, true},
        {"the digest, once the thread is done", true, Step::finish, 1, false},
        {"a block hashed on the caller's thread", false, Step::update, 3, true},
    };
    const std::string bytes(blockSize, 'h');
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BackgroundSha256 hash;
        if (c.prepared) {
            hash.prepare(blockSize);
        }
        failing_digest::failAt(c.step, c.k);
        std::size_t handed = 0;
        std::string raised;
        try {
            for (; handed < blockCount; ++handed) {
                if (char* const block = hash.freeBlock()) {
                    std::ranges::copy(bytes, block);
                    hash.handOver(bytes.size());
                } else {
                    hash.update(bytes);
                }
            }
            hash.finishHex();
        } catch (const std::runtime_error& error) {
            raised = error.what();
        }
        failing_digest::failAt(Step::update, 0);
        EXPECT_EQ(raised, "SHA-256 could not be computed");
        EXPECT_EQ(handed < blockCount, c.beforeTheLastBlock) << handed;
    }
}
