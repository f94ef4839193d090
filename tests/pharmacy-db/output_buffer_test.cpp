#include "output_buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

TEST(OutputBuffer, ReportsAWriteThatFails) {
    const int full = ::open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    OutputBuffer out(full);
    out.write("some bytes");
    EXPECT_FALSE(out.flush());
    EXPECT_EQ(out.error(), ENOSPC);
    ::close(full);
}

// Kept as blocks: each of at most the block's size but one written whole
// that is larger, in order, and nothing lost at the end.
TEST(OutputBuffer, KeepsWhatItGathersAsBlocksInOrder) {
    std::string written;
    std::vector<std::string> blocks;
    {
        OutputBuffer out(blocks);
        for (int k = 0; k < 100000; ++k) {
            const std::string row = "row " + std::to_string(k) + "\n";
            out.write(row);
            written += row;
        }
        const std::string large(std::size_t{1} << 19, 'x');
        out.write(large);
        written += large;
        out.put('.');
        out.writeInteger(-42);
        written += ".-42";
    }
    std::string joined;
    for (const std::string& block : blocks) {
        joined += block;
    }
    EXPECT_EQ(joined, written);
    ASSERT_GT(blocks.size(), 3U);
    EXPECT_LE(blocks.front().size(), std::size_t{1} << 18);
    EXPECT_EQ(
        std::ranges::count_if(
            blocks, [](const std::string& block) { return block.size() > std::size_t{1} << 18; }),
        1);
}

} // namespace
