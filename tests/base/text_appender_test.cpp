// Appending lines to a text: what was there stays, every piece lands in
// order across the text's growth, and the text ends at what was appended.
#include "base/text_appender.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(TextAppender, AppendsEveryPieceInOrderWhateverRoomItStartsWith) {
    struct Case {
        std::string before;
        std::size_t expected;
    };
    for (const Case& start : {Case{"", 0}, Case{"", 1}, Case{"head\n", 3}, Case{"x", 100000}}) {
        std::string text = start.before;
        std::string wanted = start.before;
        {
            TextAppender lines(text, start.expected);
            for (int i = 0; i < 2000; ++i) {
                const std::string number = std::to_string(i);
                const std::string long_piece(static_cast<std::size_t>(i % 37), 'a');
                lines.put(number, " -- ", long_piece, "", "\n");
                wanted += number + " -- " + long_piece + "\n";
                lines.put(number);
                wanted += number;
            }
        }
        EXPECT_EQ(text, wanted) << start.before << start.expected;
    }
}

TEST(TextAppender, ANewAppenderLeavesTheTextAsItWas) {
    std::string text = "kept";
    { const TextAppender lines(text, 4096); }
    EXPECT_EQ(text, "kept");
}

} // namespace
