#pragma once

// The dates of the database file, which the menu stores as typed: the ones
// that can be read, and today's.

#include <array>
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

// Whether an expiration date, as the file holds it, is a readable date
// before `today`: what makes a lot expired for a sale. A date that cannot be
// read is never expired; one of today is not. A sale asks it of every lot it
// walks, a million at times: the text is compared with today's written as
// the file writes dates, and read only when it sorts before it (the text of
// a readable date sorts as the date does).
class ExpiredBefore {
public:
    explicit ExpiredBefore(std::chrono::year_month_day today) : today(today) {
        const int year = static_cast<int>(today.year());
        written = today.ok() && year >= 0 && year <= 9999;
        if (written) {
            // `value` in the `width` characters from `at`, zeros in front.
            const auto put = [this](std::size_t at, unsigned value, std::size_t width) {
                for (std::size_t k = width; k > 0; --k, value /= 10) {
                    todayText[at + k - 1] = static_cast<char>('0' + value % 10);
                }
            };
            put(0, static_cast<unsigned>(year), 4);
            todayText[4] = '/';
            put(5, static_cast<unsigned>(today.month()), 2);
            todayText[7] = '/';
            put(8, static_cast<unsigned>(today.day()), 2);
        }
    }

    bool operator()(std::string_view date) const {
        std::chrono::year_month_day read{};
        if (!written) {
            return readDateInto(date, read) && read < today;
        }
        return date.size() == todayText.size() &&
               date < std::string_view(todayText.data(), todayText.size()) &&
               readDateInto(date, read);
    }

private:
    std::chrono::year_month_day today;
    // Today as yyyy/mm/dd, where its year has four digits (`written`).
    std::array<char, 10> todayText{};
    bool written = false;
};

// The calendar date of `moment` in the local time zone, as the environment's
// TZ decides (the rule of the out-of-stock report's name).
std::chrono::year_month_day localDate(std::time_t moment);
std::chrono::year_month_day localToday();

// The number of days from `from` to `to`: negative when `to` is earlier.
std::int64_t daysFrom(std::chrono::year_month_day from, std::chrono::year_month_day to);
