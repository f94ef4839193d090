// The hash of blocks handed to the second thread is the hash of their bytes
// in order, whatever their sizes and however soon the caller reuses them.
#include "store/background_sha256.h"

#include "store/ledger.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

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

TEST(BackgroundSha256, NothingHandedOverIsTheHashOfNothing) {
    BackgroundSha256 hash;
    hash.prepare(64);
    EXPECT_EQ(hash.finishHex(), sha256Hex(""));
    EXPECT_EQ(std::string(emptySha256), sha256Hex(""));
}
