/*
 * Checks that Decimal gives the same digits as text, as a string view and through a stream.
 */
#include "base/decimal.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <sstream>
#include <string>

namespace {

// The lowest 64-bit value has no positive counterpart in its type, so a conversion that negated it
// first would overflow; the limits are here for that.
TEST(Decimal, DigitsWithASignWhenNegativeAndNoLeadingZeros) {
    const struct {
        std::int64_t value;
        std::string text;
    } cases[] = {
        {0, "0"},
        {7, "7"},
        {-1, "-1"},
        {1000, "1000"},
        {std::numeric_limits<std::int32_t>::max(), "2147483647"},
        {std::numeric_limits<std::int32_t>::min(), "-2147483648"},
        {std::numeric_limits<std::int64_t>::max(), "9223372036854775807"},
        {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const Decimal decimal(c.value);
        EXPECT_EQ(decimal.text(), c.text);
        EXPECT_EQ(std::string_view(decimal), c.text);
        std::ostringstream out;
        out << '[' << decimal << ']';
        EXPECT_EQ(out.str(), "[" + c.text + "]");
    }
}

} // namespace
