/*
 * Turns local time into calendar dates and counts the days between two of them.
 */
#include "store/dates.h"

#include "base/local_time.h"

std::chrono::year_month_day localDate(std::time_t moment) {
    const std::tm local = localTime(moment);
    // tm_year counts from 1900 and tm_mon from 0: 124 and 1 give February 2024.
    return std::chrono::year_month_day{std::chrono::year{local.tm_year + 1900},
                                       std::chrono::month{static_cast<unsigned>(local.tm_mon + 1)},
                                       std::chrono::day{static_cast<unsigned>(local.tm_mday)}};
}

std::chrono::year_month_day localToday() {
    return localDate(std::time(nullptr));
}

// Negative when `to` comes first.
std::int64_t daysFrom(std::chrono::year_month_day from, std::chrono::year_month_day to) {
    return (std::chrono::sys_days{to} - std::chrono::sys_days{from}).count();
}
