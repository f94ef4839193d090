#include "csv_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using Rows = std::vector<std::pair<std::uint64_t, std::vector<std::string>>>;

// Turns the rows into pairs and vectors, which can be compared and printed as a whole when a case
// fails.
Rows rowsOf(const CsvTable& table) {
    Rows rows;
    for (const CsvRow& row : table.rows) {
        rows.emplace_back(row.line, row.fields);
    }
    return rows;
}

TEST(ReadCsv, RowsWithTheLineEachStartsOn) {
    const struct {
        std::string bytes;
        Rows rows;
    } cases[] = {
        {"", {}},
        {"a,b\n", {{1, {"a", "b"}}}},
        {"a,b", {{1, {"a", "b"}}}}, // no line end after the last row
        {"a,b\r\nc,d\r\n", {{1, {"a", "b"}}, {2, {"c", "d"}}}},
        {"a,b\nc,d\r\ne,f", {{1, {"a", "b"}}, {2, {"c", "d"}}, {3, {"e", "f"}}}},
        {"\xEF\xBB\xBF"
         "drug,lot\n",
         {{1, {"drug", "lot"}}}},
        {"a\xEF\xBB\xBF,b\n", {{1, {"a\xEF\xBB\xBF", "b"}}}}, // only a mark first is skipped
        {"\n\r\na\n\n\nb\n\n", {{3, {"a"}}, {6, {"b"}}}},
        {"\"x, y\",\"say \"\"hi\"\"\"\n", {{1, {"x, y", "say \"hi\""}}}},
        {"\"one\ntwo\",3\n\"four\r\nfive\r\n\",6\nlast\n",
         {{1, {"one\ntwo", "3"}}, {3, {"four\r\nfive\r\n", "6"}}, {6, {"last"}}}},
        {" a , b \n", {{1, {" a ", " b "}}}}, // fields are not trimmed
        {"\ta,b\t\n", {{1, {"\ta", "b\t"}}}},
        {",,\n", {{1, {"", "", ""}}}},
        {"\"\",x\n", {{1, {"", "x"}}}},
        {std::string("a\0b,c\n", 6), {{1, {std::string("a\0b", 3), "c"}}}},
        {"caf\xE9,\xFF\n", {{1, {"caf\xE9", "\xFF"}}}},
        {"a\rb\n", {{1, {"a"}}, {1, {"b"}}}}, // a lone CR ends a row, not a line
    };
    for (const auto& c : cases) {
        const CsvTable table = readCsv(c.bytes);
        EXPECT_EQ(rowsOf(table), c.rows) << testing::PrintToString(c.bytes);
        EXPECT_FALSE(table.error.has_value()) << testing::PrintToString(c.bytes);
    }
}

TEST(ReadCsv, FieldsPartedByTheDelimiterGiven) {
    const struct {
        char delimiter;
        std::string bytes;
        Rows rows;
    } cases[] = {
        {';', "a;b,c\n", {{1, {"a", "b,c"}}}},
        {';', "\"x; y\";\"1,5\"\n", {{1, {"x; y", "1,5"}}}},
        {';', ";;\n", {{1, {"", "", ""}}}},
        {'\t', "a\tb c\t\n", {{1, {"a", "b c", ""}}}},
        {'\t', "\"a\tb\"\tc\n", {{1, {"a\tb", "c"}}}},
        {'\t', " a \t b \n", {{1, {" a ", " b "}}}}, // a tab parts, spaces stay
        {'|', "a|b\r\nc|d\n", {{1, {"a", "b"}}, {2, {"c", "d"}}}},
        {',', "a;b\ta\n", {{1, {"a;b\ta"}}}},
    };
    for (const auto& c : cases) {
        const CsvTable table = readCsv(c.bytes, c.delimiter);
        EXPECT_EQ(rowsOf(table), c.rows) << testing::PrintToString(c.bytes);
        EXPECT_FALSE(table.error.has_value()) << testing::PrintToString(c.bytes);
    }
}

TEST(ReadCsv, ASyntaxErrorEndsTheReadingAtItsRowsFirstLine) {
    const struct {
        std::string bytes;
        Rows rows;
        std::uint64_t line;
        std::string reason;
    } cases[] = {
        {"a,b\n\"open\n", {{1, {"a", "b"}}}, 2, "a quoted field is not closed"},
        {"a,b\nc,\"open\nstill\nopen", {{1, {"a", "b"}}}, 2, "a quoted field is not closed"},
        {"\"open", {}, 1, "a quoted field is not closed"},
        {"a,b\n\nx,\"1\n2\"y\nz\n",
         {{1, {"a", "b"}}},
         3,
         "a quote inside a field that is not quoted, or after a field's closing quote"},
        {"a,b\"c\nd\n",
         {},
         1,
         "a quote inside a field that is not quoted, or after a field's closing quote"},
        {"\"a\" ,b\n",
         {},
         1,
         "a quote inside a field that is not quoted, or after a field's closing quote"},
    };
    for (const auto& c : cases) {
        const CsvTable table = readCsv(c.bytes);
        EXPECT_EQ(rowsOf(table), c.rows) << testing::PrintToString(c.bytes);
        // Must end the test on failure, because the next two checks dereference the error.
        ASSERT_TRUE(table.error.has_value()) << testing::PrintToString(c.bytes);
        EXPECT_EQ(table.error->line, c.line) << testing::PrintToString(c.bytes);
        EXPECT_EQ(table.error->reason, c.reason) << testing::PrintToString(c.bytes);
    }
}

} // namespace
