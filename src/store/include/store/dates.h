#pragma once

// The dates of the database file, which the menu stores as typed: the ones
// that can be read, and today's.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string_view>

// Whether `text` is a real calendar date written yyyy/mm/dd (four, two and
// two digits); if so, `date` is set to it. Inline, and no optional date
// passed around: the reports read a date or two a lot, and an optional date
// costs more to pass back than the reading.
inline bool readDateInto(std::string_view text, std::chrono::year_month_day& date) {
    bool digits = text.size() == 10 && text[4] == '/' && text[7] == '/';
    // The value of the digits text[first, first + count); `digits` turns
    // false at the first character that is none, and stays false.
    const auto number = [&](std::size_t first, std::size_t count) {
        unsigned value = 0;
        for (std::size_t i = first; digits && i < first + count; ++i) {
            const unsigned digit = static_cast<unsigned char>(text[i]) - unsigned{'0'};
            digits = digit <= 9;
            value = value * 10 + digit;
        }
        return value;
    };
    const std::chrono::year_month_day read{std::chrono::year{static_cast<int>(number(0, 4))},
                                           std::chrono::month{number(5, 2)},
                                           std::chrono::day{number(8, 2)}};
    if (!digits || !read.ok()) {
        return false;
    }
    date = read;
    return true;
}

// The date readDateInto reads; none for anything else.
inline std::optional<std::chrono::year_month_day> readDate(std::string_view text) {
    std::chrono::year_month_day date{};
    if (!readDateInto(text, date)) {
        return std::nullopt;
    }
    return date;
}

// The calendar date of `moment` in the local time zone, as the environment's
// TZ decides (the rule of the out-of-stock report's name).
std::chrono::year_month_day localDate(std::time_t moment);
std::chrono::year_month_day localToday();

// The number of days from `from` to `to`: negative when `to` is earlier.
std::int64_t daysFrom(std::chrono::year_month_day from, std::chrono::year_month_day to);
