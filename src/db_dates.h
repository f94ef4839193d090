#pragma once

// The dates of the database file, which the menu stores as typed: the ones
// that can be read, and today's.

#include <chrono>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string_view>

// A real calendar date written yyyy/mm/dd (four, two and two digits); none
// for anything else.
std::optional<std::chrono::year_month_day> readDate(std::string_view text);

// The calendar date of `moment` in the local time zone, as the environment's
// TZ decides (the rule of the out-of-stock report's name).
std::chrono::year_month_day localDate(std::time_t moment);
std::chrono::year_month_day localToday();

// The number of days from `from` to `to`: negative when `to` is earlier.
std::int64_t daysFrom(std::chrono::year_month_day from, std::chrono::year_month_day to);
