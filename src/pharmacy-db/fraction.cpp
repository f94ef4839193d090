#include "fraction.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <utility>

namespace {

Wide magnitude(Wide value) {
    return value < 0 ? -value : value;
}

Wide greatestCommonDivisor(Wide a, Wide b) {
    a = magnitude(a);
    b = magnitude(b);
    while (b != 0) {
        a = std::exchange(b, a % b);
    }
    return a;
}

bool fits64(Wide value) {
    return value >= std::numeric_limits<std::int64_t>::min() &&
           value <= std::numeric_limits<std::int64_t>::max();
}

} // namespace

Wide floorDivide(Wide a, Wide b) {
    const Wide quotient = a / b;
    return quotient * b != a && a < 0 ? quotient - 1 : quotient;
}

Fraction::Fraction(Wide numerator, Wide denominator) {
    if (denominator == 0) {
        throw std::domain_error("a fraction of denominator 0");
    }
    if (denominator < 0) {
        numerator = -numerator;
        denominator = -denominator;
    }
    const Wide common = greatestCommonDivisor(numerator, denominator);
    if (common > 1) {
        numerator /= common;
        denominator /= common;
    }
    if (!fits64(numerator) || !fits64(denominator)) {
        throw std::overflow_error("a number too large for 64 bits");
    }
    top = static_cast<std::int64_t>(numerator);
    bottom = static_cast<std::int64_t>(denominator);
}

Wide Fraction::floor() const {
    return floorDivide(top, bottom);
}

Wide Fraction::ceil() const {
    return -floorDivide(-static_cast<Wide>(top), bottom);
}

Wide Fraction::floorTimes(std::int64_t factor) const {
    // |top × factor| < 2^126: exact in 128 bits.
    return floorDivide(static_cast<Wide>(top) * factor, bottom);
}

Wide Fraction::hundredths() const {
    // floor(value × 100 + 1/2), as (200 × top + bottom) / (2 × bottom).
    return floorDivide(200 * static_cast<Wide>(top) + bottom, 2 * static_cast<Wide>(bottom));
}

std::string Fraction::twoDecimals() const {
    const Wide cents = hundredths();
    std::string text = cents < 0 ? "-" : "";
    const Wide size = magnitude(cents);
    text += decimalText(size / 100);
    text += '.';
    text += static_cast<char>('0' + static_cast<int>(size % 100 / 10));
    text += static_cast<char>('0' + static_cast<int>(size % 10));
    return text;
}

std::string decimalText(Wide value) {
    std::string digits;
    const bool negative = value < 0;
    // Digit by digit from the last, each taken from the magnitude without
    // negating the most negative value.
    do {
        const auto digit = static_cast<int>(value % 10);
        digits.push_back(static_cast<char>('0' + (digit < 0 ? -digit : digit)));
        value /= 10;
    } while (value != 0);
    if (negative) {
        digits.push_back('-');
    }
    std::ranges::reverse(digits);
    return digits;
}
