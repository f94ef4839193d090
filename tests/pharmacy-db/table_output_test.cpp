// The table: columns lined up, texts escaped and cut as a terminal shows them.
#include "pair_rows.h"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <string>
#include <vector>

namespace {

using namespace pair_rows;
using namespace std::string_literals;
using namespace std::string_view_literals;

TEST(TableOutput, AlignsColumnsNumbersToTheRight) {
    const std::vector<Pair> rows{
        {"Aspirin"sv, std::int64_t{-2}},
        {"Ibuprofen 400"sv, std::int64_t{1500}},
        {"caf\xC3\xA9"sv, std::monostate{}}, // one character, two bytes
    };
    EXPECT_EQ(written(OutputFormat::table, rows), "text           number\n"
                                                  "Aspirin            -2\n"
                                                  "Ibuprofen 400    1500\n"
                                                  "caf\xC3\xA9                 \n");
}

TEST(TableOutput, AlignsFractionsToTheRightAsNumbers) {
    const Fraction rate(58, 90), days(1000, 3);
    const std::vector<Pair> rows{
        {"Aspirin"sv, &rate}, {"Zinc"sv, &days}, {"Iron"sv, std::monostate{}}};
    EXPECT_EQ(written(OutputFormat::table, rows), "text     number\n"
                                                  "Aspirin    0.64\n"
                                                  "Zinc     333.33\n"
                                                  "Iron           \n");
}

TEST(TableOutput, ShowsControlBytesEscapedAndPadsNoLastTextColumn) {
    constexpr std::array<Column<Pair>, 2> textLast{{
        {"n", [](const Pair& row) { return row[1]; }},
        {"text", [](const Pair& row) { return row[0]; }},
    }};
    std::string memory;
    OutputBuffer out(memory);
    const std::vector<Pair> rows{{"two\nlines\x1B[2J"sv, std::int64_t{1}},
                                 {"x"sv, std::int64_t{10}}};
    writeRows<Pair>(out, OutputFormat::table, false, textLast, rows);
    out.flush();
    EXPECT_EQ(memory, " n  text\n"
                      " 1  two\\x0Alines\\x1B[2J\n"
                      "10  x\n");
}

// Each text alone in the last column (unpadded), as the table shows it.
TEST(TableOutput, EscapesWhatIsNoPrintableUtf8AndCutsWideCells) {
    const auto repeated = [](std::string_view piece, int count) {
        std::string text;
        for (int i = 0; i < count; ++i) {
            text += piece;
        }
        return text;
    };
    const std::string a199(199, 'a');
    const std::string a200(200, 'a');
    const std::string e200 = repeated("\xC3\xA9", 200);
    const std::string ellipsis = "\xE2\x80\xA6";
    constexpr std::array<Column<Pair>, 2> textLast{{
        {"n", [](const Pair& row) { return row[1]; }},
        {"text", [](const Pair& row) { return row[0]; }},
    }};
    const struct {
        const char* what;
        std::string text;
        std::string shown;
    } cases[] = {
        {"C1 controls",
         "a\xC2\x80"
         "b\xC2\x9F"
         "c\xC2\xA0",
         "a\\u0080b\\u009fc\xC2\xA0"},
        {"a stray continuation byte", "caf\xA9", "caf\\xA9"},
        {"a lead byte without its end", "x\xC3", "x\\xC3"},
        {"an overlong form", "\xC0\xAF", "\\xC0\\xAF"},
        {"a surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
        {"valid characters kept", "\xE2\x82\xAC \xF0\x9F\x92\x8A", "\xE2\x82\xAC \xF0\x9F\x92\x8A"},
        {"200 columns, kept whole", a200, a200},
        {"201 columns, cut", a200 + "b", a199 + ellipsis},
        {"200 characters of two bytes, kept whole", e200, e200},
        {"201 characters of two bytes, cut", e200 + "x", e200.substr(0, 398) + ellipsis},
        {"an escape across column 199, left out", std::string(197, 'a') + "\x01zzz",
         std::string(197, 'a') + ellipsis},
        {"an escape within 199 columns", std::string(195, 'a') + "\x01zz",
         std::string(195, 'a') + "\\x01" + ellipsis},
        {"forty escapes, 160 columns, kept whole", repeated("\x1B", 40) + "x",
         repeated("\\x1B", 40) + "x"},
        {"sixty escapes, 240 columns, cut at 49 of them", repeated("\x1B", 60),
         repeated("\\x1B", 49) + ellipsis},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string memory;
        OutputBuffer out(memory);
        const std::vector<Pair> rows{{std::string_view(c.text), std::int64_t{1}}};
        writeRows<Pair>(out, OutputFormat::table, false, textLast, rows);
        out.flush();
        EXPECT_EQ(memory, "n  text\n1  " + c.shown + "\n");
    }
}

// The cut shows in the table only, and the columns still line up; CSV and
// JSON Lines keep the whole text.
TEST(TableOutput, WideCellCutLinesUpAndOtherFormatsKeepItWhole) {
    const std::string wide = std::string(300, 'w') + "\x01";
    const std::vector<Pair> rows{{std::string_view(wide), std::int64_t{1}},
                                 {"short"sv, std::int64_t{22}}};
    EXPECT_EQ(written(OutputFormat::table, rows),
              "text" + std::string(196, ' ') + "  number\n" + std::string(199, 'w') +
                  "\xE2\x80\xA6       1\n" + "short" + std::string(195, ' ') + "      22\n");
    EXPECT_EQ(written(OutputFormat::csv, rows), "text,number\r\n" + wide + ",1\r\nshort,22\r\n");
    EXPECT_NE(written(OutputFormat::jsonl, rows).find(std::string(300, 'w') + "\\u0001"),
              std::string::npos);
}

TEST(TableOutput, LongTextsLineUpWhateverTheirCharactersAndControlBytes) {
    // Longer than eight bytes, with several-byte characters and control
    // bytes before, across and after the first eight.
    const std::vector<std::string> texts{"abcdefghijklmnopq"s,
                                         "caf\xC3\xA9s au lait noir"s,
                                         "\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC"s,
                                         "\x01"
                                         "bcdefghijk"s,
                                         "abcdefg\x7Fijk"s,
                                         "abcdefghi\x1F"s,
                                         "\xF0\x9F\x92\x8A pills \xF0\x9F\x92\x8A"s,
                                         "short"s};
    std::vector<Pair> rows;
    for (const std::string& text : texts) {
        rows.push_back({std::string_view(text), std::int64_t{7}});
    }
    const std::string table = written(OutputFormat::table, rows);
    // Every line ends at the same column: count its characters (the control
    // bytes are shown as four ASCII ones).
    std::vector<std::size_t> lineWidths;
    std::size_t width = 0;
    for (const char c : table) {
        if (c == '\n') {
            lineWidths.push_back(width);
            width = 0;
        } else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
            ++width;
        }
    }
    ASSERT_EQ(lineWidths.size(), texts.size() + 1);
    // The widest text: 18 characters.
    EXPECT_EQ(lineWidths, std::vector<std::size_t>(texts.size() + 1, 18 + 2 + 6)) << table;
    EXPECT_NE(table.find("\\x01bcdefghijk"), std::string::npos);
    EXPECT_NE(table.find("abcdefg\\x7Fijk"), std::string::npos);
    EXPECT_NE(table.find("abcdefghi\\x1F"), std::string::npos);
}

} // namespace
