#include "output.h"

#include "csv_reader.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;

// A row of two cells, a text and a number, or any two cells.
using Pair = std::array<Cell, 2>;
constexpr std::array<Column<Pair>, 2> pairColumns{{
    {"text", [](const Pair& row) { return row[0]; }},
    {"number", [](const Pair& row) { return row[1]; }},
}};

std::string written(OutputFormat format, const std::vector<Pair>& rows, bool bom = false,
                    std::uint64_t* replaced = nullptr) {
    std::string memory;
    OutputBuffer out(memory);
    const std::uint64_t count = writeRows<Pair>(out, format, bom, pairColumns, rows);
    EXPECT_TRUE(out.flush());
    if (replaced != nullptr) {
        *replaced = count;
    }
    return memory;
}

TEST(CsvOutput, QuotesAndGuardsTextCellsOnly) {
    const struct {
        std::string text;
        std::string field;
    } cases[] = {
        {"plain", "plain"},
        {"", ""},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"\"", "\"\"\"\""},
        {"line\nbreak", "\"line\nbreak\""},
        {"carriage\rreturn", "\"carriage\rreturn\""},
        {"crlf\r\n", "\"crlf\r\n\""},
        {"=SUM(A1:A9)", "'=SUM(A1:A9)"},
        {"+33 1 23", "'+33 1 23"},
        {"-5", "'-5"},
        {"@cmd", "'@cmd"},
        {"\tindented", "'\tindented"},
        {"\rfirst", "\"'\rfirst\""},
        {"=1,2", "\"'=1,2\""},
        {"=\"x\"", "\"'=\"\"x\"\"\""},
        {"a=b", "a=b"},
        {"it's", "it's"},
        {"'quoted'", "''quoted'"},
        {"'", "''"},
        {"'a,b", "\"''a,b\""},
        {"caf\xE9\x00z"s, "caf\xE9\x00z"s}, // bytes as stored
    };
    for (const auto& c : cases) {
        EXPECT_EQ(written(OutputFormat::csv, {{std::string_view(c.text), std::int64_t{1}}}),
                  "text,number\r\n" + c.field + ",1\r\n")
            << testing::PrintToString(c.text);
    }
}

// Texts of every length up to three blocks of eight, with one byte that
// needs quotes at each place, or with only bytes next to those (in value, or
// with the high bit set) that need none.
TEST(CsvOutput, QuotesWhereverTheByteFallsAndOnlyThen) {
    for (std::size_t length = 1; length <= 24; ++length) {
        for (std::size_t place = 0; place < length; ++place) {
            for (const char special : {',', '"', '\r', '\n'}) {
                if (special == '\r' && place == 0) {
                    continue; // a leading \r is guarded too, as above
                }
                std::string text(length, 'x');
                text[place] = special;
                const std::string field =
                    "\"" + (special == '"' ? std::string(text).insert(place, 1, '"') : text) + "\"";
                EXPECT_EQ(written(OutputFormat::csv, {{std::string_view(text), std::int64_t{1}}}),
                          "text,number\r\n" + field + ",1\r\n")
                    << testing::PrintToString(text);
            }
            std::string text(length, 'x');
            text[place] = "+-!#\x0B\x0C\xAC\xA2\x8D\x8A"[place % 10];
            const std::string field = (place == 0 ? "'" : "") + text;
            EXPECT_EQ(written(OutputFormat::csv, {{std::string_view(text), std::int64_t{1}}}),
                      "text,number\r\n" + field + ",1\r\n")
                << testing::PrintToString(text);
        }
    }
}

// Every text that the guard or the quoting changes, and its neighbours, read
// back with the CSV reader and one leading ' removed: the text as it was.
TEST(CsvOutput, ReadsBackAsWrittenOnceTheGuardIsUndone) {
    const std::vector<std::string> texts{
        "plain", "",     "'",  "''",           "'=",           "='", "=",    "+1",  "-",
        "@",     "\t",   "\r", "\rx\n",        "a,b",          "\"", "\"\"", "'\"", " spaced ",
        "\n",    "\r\n", "x'", "\xEF\xBB\xBF", "caf\xE9\x00z"s};
    std::vector<Pair> rows;
    for (const std::string& text : texts) {
        rows.push_back({std::string_view(text), std::int64_t{-1}});
    }
    const CsvTable table = readCsv(written(OutputFormat::csv, rows, true));
    ASSERT_FALSE(table.error.has_value());
    ASSERT_EQ(table.rows.size(), texts.size() + 1);
    for (std::size_t k = 0; k < texts.size(); ++k) {
        const std::vector<std::string>& fields = table.rows[k + 1].fields;
        ASSERT_EQ(fields.size(), 2u) << testing::PrintToString(texts[k]);
        EXPECT_EQ(withoutFormulaGuard(fields[0]), texts[k]);
        EXPECT_EQ(fields[1], "-1");
    }
}

TEST(CsvOutput, WritesNumbersAsTheyAreNegativeOnesIncluded) {
    const std::vector<Pair> rows{{std::monostate{}, std::int64_t{-3}},
                                 {std::monostate{}, std::int64_t{INT64_MIN}},
                                 {std::monostate{}, std::int64_t{4294967294}},
                                 {std::monostate{}, std::monostate{}}};
    EXPECT_EQ(written(OutputFormat::csv, rows),
              "text,number\r\n,-3\r\n,-9223372036854775808\r\n,4294967294\r\n,\r\n");
}

TEST(CsvOutput, JoinsListsAndGuardsTheJoinedText) {
    const std::vector<std::string> items{"oral", "with, water"};
    const std::vector<std::string> formula{"-x", "y"};
    const std::vector<tComposition> composition{{"starch", -3}, {"paracetamol", 500}};
    const std::vector<std::string> none;
    const std::vector<Pair> rows{{&items, &composition}, {&formula, &none}};
    EXPECT_EQ(written(OutputFormat::csv, rows),
              "text,number\r\n\"oral; with, water\",starch=-3; paracetamol=500\r\n'-x; y,\r\n");
}

TEST(CsvOutput, ByteOrderMarkComesFirst) {
    EXPECT_EQ(written(OutputFormat::csv, {}, true), "\xEF\xBB\xBFtext,number\r\n");
    EXPECT_EQ(written(OutputFormat::csv, {}, false), "text,number\r\n");
}

TEST(JsonLinesOutput, OneObjectALineWithTheColumnNamesAsKeys) {
    const std::vector<std::string> items{"oral", "rectal"};
    const std::vector<tComposition> composition{{"starch", -3}};
    const std::vector<std::string> none;
    const std::vector<Pair> rows{
        {"Aspirin"sv, std::int64_t{-2}},
        {""sv, std::monostate{}},
        {"say \"hi\"\n"sv, std::int64_t{0}},
        {&items, &composition},
        {&none, "last"sv},
    };
    std::uint64_t replaced = 0;
    EXPECT_EQ(written(OutputFormat::jsonl, rows, false, &replaced),
              "{\"text\":\"Aspirin\",\"number\":-2}\n"
              "{\"text\":null,\"number\":null}\n"
              "{\"text\":\"say \\\"hi\\\"\\n\",\"number\":0}\n"
              "{\"text\":[\"oral\",\"rectal\"],\"number\":[{\"element\":\"starch\","
              "\"quantity\":-3}]}\n"
              "{\"text\":[],\"number\":\"last\"}\n");
    EXPECT_EQ(replaced, 0u);
}

TEST(JsonLinesOutput, ReplacesBytesThatAreNotUtf8AndCountsTheTexts) {
    const std::vector<std::string> items{"ok", "bad\xFF"};
    const std::vector<tComposition> composition{{"\xC3", 1}};
    const std::vector<Pair> rows{
        {"caf\xE9"sv, "\xE2\x82\xAC"sv}, // Latin-1, then good UTF-8
        {"caf\xE9"sv, "\xED\xA0\x80"sv}, // the string kept from the row before, a surrogate
        {&items, &composition},
    };
    std::uint64_t replaced = 0;
    EXPECT_EQ(written(OutputFormat::jsonl, rows, false, &replaced),
              "{\"text\":\"caf\xEF\xBF\xBD\",\"number\":\"\xE2\x82\xAC\"}\n"
              "{\"text\":\"caf\xEF\xBF\xBD\",\"number\":\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"}\n"
              "{\"text\":[\"ok\",\"bad\xEF\xBF\xBD\"],\"number\":[{\"element\":\"\xEF\xBF\xBD\","
              "\"quantity\":1}]}\n");
    EXPECT_EQ(replaced, 5u);
}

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

TEST(OutputBuffer, ReportsAWriteThatFails) {
    const int full = ::open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    OutputBuffer out(full);
    out.write("some bytes");
    EXPECT_FALSE(out.flush());
    EXPECT_EQ(out.error(), ENOSPC);
    ::close(full);
}

} // namespace

namespace {

using Json = nlohmann::ordered_json;

std::string nlohmannDump(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Whether nlohmann/json takes the text as UTF-8: its strict dump throws otherwise.
bool nlohmannAccepts(const std::string& text) {
    try {
        static_cast<void>(Json(text).dump());
        return true;
    } catch (const Json::type_error&) {
        return false;
    }
}

// Texts where a JSON writer can go wrong: bytes it must escape, bytes it must
// keep, and bytes that are not UTF-8.
const std::vector<std::string> trickyTexts{
    ""s,
    "plain"s,
    "a \"quoted\" word"s,
    "back\\slash"s,
    "\x01\x08\t\n\x0B\x0C\r\x1B\x1F"s,
    "nul \x00 inside"s,
    "del \x7F"s,
    "line\xE2\x80\xA8separator\xE2\x80\xA9"s,
    "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x92\x8A"s,
    "caf\xE9"s,
    "\x80\xBF stray continuations"s,
    "\xC0\xAF overlong"s,
    "\xED\xA0\x80 surrogate"s,
    "\xF4\x90\x80\x80 above U+10FFFF"s,
    "cut \xE2\x82"s,
    "\xFF\xFE"s,
    "\xC3\xA9\"\x01\xE9"s,
};

} // namespace

TEST(JsonLinesOutput, StringsAreNlohmannsBytesAndInvalidOnesAreReported) {
    for (const std::string& text : trickyTexts) {
        std::string sink = "before:";
        const bool valid = appendJsonString(sink, text);
        EXPECT_EQ(sink, "before:" + nlohmannDump(Json(text))) << testing::PrintToString(text);
        EXPECT_EQ(valid, nlohmannAccepts(text)) << testing::PrintToString(text);
    }
}

TEST(JsonLinesOutput, RowsAreTheObjectsNlohmannWrites) {
    std::vector<Pair> rows;
    std::vector<Json> objects;
    const std::vector<std::string>& items = trickyTexts;
    std::vector<tComposition> composition;
    for (const std::string& text : trickyTexts) {
        composition.emplace_back(text, -7);
    }
    std::uint64_t invalid = 0;
    for (const std::string& text : trickyTexts) {
        rows.push_back({std::string_view(text), std::int64_t{INT64_MIN}});
        objects.push_back(
            {{"text", text.empty() ? Json(nullptr) : Json(text)}, {"number", INT64_MIN}});
        invalid += nlohmannAccepts(text) ? 0u : 1u;
    }
    rows.push_back({&items, &composition});
    Json elements = Json::array();
    for (const tComposition& element : composition) {
        elements.push_back({{"element", element.name}, {"quantity", element.quantity}});
    }
    objects.push_back({{"text", Json(items)}, {"number", elements}});
    rows.push_back({std::monostate{}, &composition});
    objects.push_back({{"text", nullptr}, {"number", elements}});
    std::string expected;
    for (const Json& object : objects) {
        expected += nlohmannDump(object) + "\n";
    }
    std::uint64_t replaced = 0;
    EXPECT_EQ(written(OutputFormat::jsonl, rows, false, &replaced), expected);
    EXPECT_EQ(replaced, invalid * 4); // each text as a cell, an item and two elements' names
}

TEST(RowOutput, RowsInAnotherOrderAreWrittenAsThoseRowsInThatOrder) {
    const std::vector<std::string> items{"a", "b,c"};
    const std::vector<Pair> rows{
        {"short"sv, std::int64_t{5}},
        {"a much longer text"sv, std::monostate{}},
        {"ctl\x01"sv, std::int64_t{-123456}},
        {&items, std::int64_t{0}},
        {"caf\xC3\xA9 \"q\""sv, std::int64_t{42}},
    };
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
        EXPECT_EQ(memory, written(format, reordered)) << static_cast<int>(format);
    }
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

// Rows cut in blocks and formatted on other threads: the bytes and the count
// of replaced texts of one writer, whatever the number of threads.
TEST(BlockOutput, WritesTheBytesOfOneWriterOnAnyNumberOfThreads) {
    std::vector<std::string> texts;
    for (int i = 0; i < 3000; ++i) {
        const std::string odd[] = {"plain",       "a,b", "say \"hi\"", "=1", "bad\xFF",
                                   "caf\xC3\xA9", ""};
        texts.push_back(odd[i % 7] + std::to_string(i));
    }
    std::vector<Pair> rows;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        rows.push_back({std::string_view(texts[i]), static_cast<std::int64_t>(i) - 5});
    }
    constexpr std::size_t rowsABlock = 64;
    const std::size_t blocks = (rows.size() + rowsABlock - 1) / rowsABlock;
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
            EXPECT_EQ(memory, expected) << workers;
            EXPECT_EQ(count.rows, rows.size());
            EXPECT_EQ(count.replaced, replaced);
        }
    }
}
