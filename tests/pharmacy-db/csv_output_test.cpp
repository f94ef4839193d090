// CSV: quotes, the formula guard, numbers, lists and the byte-order mark,
// and what the CSV reader reads back.
#include "csv_reader.h"
#include "pair_rows.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace pair_rows;
using namespace std::string_literals;
using namespace std::string_view_literals;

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

TEST(CsvOutput, WritesFractionsWithTwoDecimalsNeverGuarded) {
    const Fraction third(1, 3), half(-3, 2), whole(12);
    const std::vector<Pair> rows{{&third, &half}, {&whole, std::monostate{}}};
    EXPECT_EQ(written(OutputFormat::csv, rows), "text,number\r\n0.33,-1.50\r\n12.00,\r\n");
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

} // namespace
