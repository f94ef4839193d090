/*
 * Turns yyyy/mm/dd text into checked calendar dates, with no value for bad text, finds the local
 * date of a moment and counts the days between two dates.
 */
#include "db_dates.h"

#include <algorithm>

namespace {

bool allDigits(std::string_view text) {
    return std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// The value of a run of decimal digits, already checked: no parse to fail.
int number(std::string_view digits) {
    int value = 0;
    for (const char c : digits) {
        value = value * 10 + (c - '0');
    }
    return value;
}

} // namespace

std::optional<std::chrono::year_month_day> readDate(std::string_view text) {
    // The length is tested first: the indexing and the substr calls after it rely on ten
    // characters.
    if (text.size() != 10 || text[4] != '/' || text[7] != '/' || !allDigits(text.substr(0, 4)) ||
        !allDigits(text.substr(5, 2)) || !allDigits(text.substr(8, 2))) {
        return std::nullopt;
    }
    const std::chrono::year_month_day date{
        std::chrono::year{number(text.substr(0, 4))},
        std::chrono::month{static_cast<unsigned>(number(text.substr(5, 2)))},
        std::chrono::day{static_cast<unsigned>(number(text.substr(8, 2)))}};
    // Digits alone do not make a date: 2023/02/29 passes the checks above and is refused here.
    if (!date.ok()) {
        return std::nullopt;
    }
    return date;
}

std::chrono::year_month_day localDate(std::time_t moment) {
    std::tm local{};
    localtime_r(&moment, &local);
    // tm counts years from 1900 and months from 0: 124 and 0 stand for January 2024.
    return std::chrono::year_month_day{std::chrono::year{local.tm_year + 1900},
                                       std::chrono::month{static_cast<unsigned>(local.tm_mon + 1)},
                                       std::chrono::day{static_cast<unsigned>(local.tm_mday)}};
}

std::chrono::year_month_day localToday() {
    return localDate(std::time(nullptr));
}

std::int64_t daysFrom(std::chrono::year_month_day from, std::chrono::year_month_day to) {
    return (std::chrono::sys_days{to} - std::chrono::sys_days{from}).count();
}
