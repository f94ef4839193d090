#include "text.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace {

// Every case is also given to the JSON library, which refuses exactly the
// texts that are not UTF-8: the two must agree.
TEST(IsValidUtf8, AcceptsWellFormedUtf8Only) {
    const struct {
        std::string text;
        bool valid;
    } cases[] = {
        {"", true},
        {"plain ASCII, with a\ttab", true},
        {std::string("zero\0byte", 9), true},
        {"caf\xC3\xA9", true},
        {"\xE2\x82\xAC 5", true},
        {"\xF0\x9F\x98\x80", true},
        {"\xF4\x8F\xBF\xBF", true}, // U+10FFFF
        {"\xED\x9F\xBF", true},     // U+D7FF
        {"caf\xE9", false},         // Latin-1
        {"\xFF", false},
        {"\x80", false},             // a continuation byte alone
        {"\xC3", false},             // cut short
        {"a\xE2\x82", false},        // cut short at the end
        {"\xC0\xAF", false},         // overlong
        {"\xC1\xBF", false},         // overlong
        {"\xE0\x80\x80", false},     // overlong
        {"\xF0\x80\x80\x80", false}, // overlong
        {"\xED\xA0\x80", false},     // a surrogate
        {"\xF4\x90\x80\x80", false}, // above U+10FFFF
        {"\xF5\x80\x80\x80", false},
        {"\xE2\x28\xA1", false},     // a bad second byte
        {"\xF0\x9F\x98\x28", false}, // a bad last byte
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isValidUtf8(c.text), c.valid) << testing::PrintToString(c.text);
        bool libraryAccepts = true;
        try {
            (void)nlohmann::json(c.text).dump();
        } catch (const nlohmann::json::type_error&) {
            libraryAccepts = false;
        }
        EXPECT_EQ(libraryAccepts, c.valid) << testing::PrintToString(c.text);
    }
}

TEST(HoldsControlCharacter, C0DelAndC1AsUtf8WritesThemAndNothingElse) {
    const struct {
        std::string text;
        bool holds;
    } cases[] = {
        {"", false},
        {"Aspirin 500 mg", false},
        {std::string("nul \0 inside", 12), true},
        {"tab\there", true},
        {"line\n", true},
        {"\x1F", true},
        {"del \x7F", true},
        {"~ and space", false},
        {"\xC2\x80", true}, // U+0080
        {"a\xC2\x9F"
         "b",
         true},                             // U+009F
        {"\xC2\xA0 no-break space", false}, // U+00A0, the first after C1
        {"caf\xC3\xA9", false},
        {"\xC2", false},     // a lead byte cut short
        {"\x80\x9F", false}, // continuation bytes without their lead
        {"\xE2\x82\xAC", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(holdsControlCharacter(c.text), c.holds) << testing::PrintToString(c.text);
    }
}

} // namespace
