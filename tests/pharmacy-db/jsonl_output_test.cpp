// JSON Lines: the bytes nlohmann/json writes, and the texts that are not UTF-8.
#include "pair_rows.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace pair_rows;
using namespace std::string_literals;
using namespace std::string_view_literals;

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

TEST(JsonLinesOutput, FractionsAreNumbersOfTwoDecimals) {
    const Fraction rate(58, 90), none(0, 7);
    const std::string line = written(OutputFormat::jsonl, {{&rate, &none}});
    EXPECT_EQ(line, "{\"text\":0.64,\"number\":0.00}\n");
    const nlohmann::json parsed = nlohmann::json::parse(line);
    EXPECT_TRUE(parsed["text"].is_number());
    EXPECT_DOUBLE_EQ(parsed["text"].get<double>(), 0.64);
    EXPECT_TRUE(parsed["number"].is_number());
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

} // namespace
