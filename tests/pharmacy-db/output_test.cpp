// The writer of every format: rows in another order, and rows formatted in
// blocks on other threads.
#include "pair_rows.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace pair_rows;
using namespace std::string_literals;
using namespace std::string_view_literals;

TEST(RowOutput, RowsInAnotherOrderAreWrittenAsThoseRowsInThatOrder) {
    const std::vector<std::string> items{"a", "b,c"};
    const std::vector<Pair> rows{
        {"short"sv, std::int64_t{5}},
        {"a much longer text"sv, std::monostate{}},
        {"ctl\x01"sv, std::int64_t{-123456}},
        {&items, std::int64_t{0}},
        {"caf\xC3\xA9 \"q\""sv, std::int64_t{42}},
    };
    // Each entry is an index into rows: the first line written is rows[4], the second rows[2].
    // Every index from 0 to 4 occurs once.
    const std::vector<std::size_t> order{4, 2, 0, 3, 1};
    std::vector<Pair> reordered;
    for (const std::size_t index : order) {
        reordered.push_back(rows[index]);
    }
    for (const OutputFormat format :
         {OutputFormat::table, OutputFormat::csv, OutputFormat::jsonl}) {
        std::string memory;
        OutputBuffer out(memory);
        writeRows<Pair>(out, format, false, pairColumns, rows, order);
        EXPECT_TRUE(out.flush());
        // The expected bytes come from rows copied into that order and written without an order
        // argument, so both routes must agree, table widths included.
        EXPECT_EQ(memory, written(format, reordered)) << static_cast<int>(format);
    }
}

// Rows cut in blocks and formatted on other threads: the bytes and the count
// of replaced texts of one writer, whatever the number of threads.
TEST(BlockOutput, WritesTheBytesOfOneWriterOnAnyNumberOfThreads) {
    std::vector<std::string> texts;
    for (int i = 0; i < 3000; ++i) {
        const std::string odd[] = {"plain",       "a,b", "say \"hi\"", "=1", "bad\xFF",
                                   "caf\xC3\xA9", ""};
        texts.push_back(odd[i % 7] + std::to_string(i));
    }
    // The rows are built only once texts is complete: a vector that grows moves its strings, and
    // views taken earlier could be left pointing at freed memory.
    std::vector<Pair> rows;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        // The numbers start at -5, so negative ones are among them.
        rows.push_back({std::string_view(texts[i]), static_cast<std::int64_t>(i) - 5});
    }
    constexpr std::size_t rowsABlock = 64;
    // Rounded up so that the remainder gets its own block: 3,000 rows make 47 blocks, 46 of them
    // full and the last with 56 rows.
    const std::size_t blocks = (rows.size() + rowsABlock - 1) / rowsABlock;
    // Hands one block's rows to the consumer it is given. It may run on several threads at once,
    // which works because it only reads the shared rows; the min keeps the last block from running
    // past the end.
    const auto handOnBlock = [&](std::size_t block, RowConsumer<Pair>& consumer) {
        for (std::size_t k = block * rowsABlock;
             k < std::min(rows.size(), (block + 1) * rowsABlock); ++k) {
            consumer.row(rows[k]);
        }
    };
    for (const auto& [format, bom] :
         {std::pair(OutputFormat::csv, true), std::pair(OutputFormat::csv, false),
          std::pair(OutputFormat::jsonl, false)}) {
        std::uint64_t replaced = 0;
        const std::string expected = written(format, rows, bom, &replaced);
        // "bad\xFF" in every seventh row from the fifth: 428 of 3,000.
        EXPECT_EQ(replaced, format == OutputFormat::jsonl ? 428u : 0u);
        for (const std::size_t workers : std::array<std::size_t, 4>{0, 1, 3, 7}) {
            std::string memory;
            OutputBuffer out(memory);
            const BlocksWritten count =
                writeBlocks<Pair>(out, format, bom, pairColumns, blocks, handOnBlock, workers);
            ASSERT_TRUE(out.flush());
            // The header and the byte order mark must therefore appear once, ahead of the first
            // block, and blocks finished out of turn must wait for theirs.
            EXPECT_EQ(memory, expected) << workers;
            EXPECT_EQ(count.rows, rows.size());
            EXPECT_EQ(count.replaced, replaced);
        }
    }
}

} // namespace
