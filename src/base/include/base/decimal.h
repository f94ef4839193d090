#pragma once

#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string_view>

// An integer in decimal, with a minus sign when negative and no leading
// zeros, kept in place for the text or the stream it goes to.
class Decimal {
public:
    explicit Decimal(std::int64_t value)
        : size(static_cast<std::size_t>(
              std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr -
              digits.data())) {}

    std::string_view text() const { return {digits.data(), size}; }
    operator std::string_view() const { return text(); }
    friend std::ostream& operator<<(std::ostream& out, const Decimal& decimal) {
        return out.write(decimal.digits.data(), static_cast<std::streamsize>(decimal.size));
    }

private:
    std::array<char, 20> digits; // "-9223372036854775808"
    std::size_t size;
};
