#pragma once

// An exact fraction of two 64-bit integers, for reorder's rates and days:
// boxes a day and days of stock are shown to two decimals, and a rate
// that floating point rounds up by a hair orders a box too many.

#include <cstdint>
#include <string>

// 128 bits, where a product of two 64-bit counts must stay exact (__extension__:
// g++ has the type, ISO C++ does not name it).
__extension__ typedef __int128 Wide;

class Fraction {
public:
    Fraction() = default;
    // numerator / denominator, reduced, the sign carried by the numerator;
    // throws std::domain_error for a denominator of 0 and
    // std::overflow_error when the reduced parts do not fit in 64 bits.
    Fraction(Wide numerator, Wide denominator);
    explicit Fraction(std::int64_t whole) : top(whole) {}

    std::int64_t numerator() const { return top; }
    std::int64_t denominator() const { return bottom; }

    // The greatest integer at most, and the least at least, this value.
    Wide floor() const;
    Wide ceil() const;
    // This value times `factor`, its floor: whole boxes sold by a day.
    Wide floorTimes(std::int64_t factor) const;

    // In hundredths, halves rounded up (towards +infinity).
    Wide hundredths() const;
    // As the reports show it: two decimals, halves rounded up ("0.64", "12.00").
    std::string twoDecimals() const;

    friend bool operator==(const Fraction&, const Fraction&) = default;
    friend bool operator<(const Fraction& a, const Fraction& b) {
        return static_cast<Wide>(a.top) * b.bottom < static_cast<Wide>(b.top) * a.bottom;
    }

private:
    std::int64_t top = 0;
    std::int64_t bottom = 1;
};

// `value`'s decimal digits, a minus sign before them when negative.
std::string decimalText(Wide value);
// The floor of a / b, for b > 0.
Wide floorDivide(Wide a, Wide b);
