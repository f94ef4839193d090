#include "store/dates.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

using namespace std::chrono;

namespace {

TEST(ReadDate, ReadsRealCalendarDatesWrittenYearMonthDay) {
    const struct {
        // A std::string rather than a C string, so that the last row can carry an embedded null:
        // its length of 11 sets it apart from the valid ten-character date.
        std::string text;
        std::optional<year_month_day> date;
    } cases[] = {
        {"2025/02/03", 2025y / February / 3},
        {"2024/02/29", 2024y / February / 29}, // a leap year
        {"2023/02/29", std::nullopt},          // not one
        {"2000/02/29", 2000y / February / 29},
        {"1900/02/29", std::nullopt},
        {"2025/12/31", 2025y / December / 31},
        {"2025/04/31", std::nullopt},
        {"2025/13/01", std::nullopt},
        {"2025/00/10", std::nullopt},
        {"2025/02/00", std::nullopt},
        {"2025/2/3", std::nullopt},
        {"2025-02-03", std::nullopt},
        {"25/02/03", std::nullopt},
        {"", std::nullopt},
        {"next month", std::nullopt},
        {" 2025/02/03", std::nullopt},
        {"2025/02/03 ", std::nullopt},
        {"+025/02/03", std::nullopt},
        {"2025/02/0x", std::nullopt},
        {std::string("2025/02/03\0", 11), std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(readDate(c.text), c.date) << '"' << c.text << '"';
    }
}

// A lot has expired when its date can be read and is before the day; the
// same for a day whose year the file cannot write (before 0 or after 9999).
TEST(ExpiredBefore, OnlyAReadableDateBeforeTheDay) {
    const struct {
        year_month_day today;
        std::string date;
        bool expired;
    } cases[] = {
        {2025y / March / 10, "2025/03/09", true},
        {2025y / March / 10, "2025/03/10", false},
        {2025y / March / 10, "2025/03/11", false},
        {2025y / March / 10, "0000/01/01", true},
        {2025y / March / 10, "2024/12/31", true},
        {2025y / March / 10, "2025/02/28", true},
        {2025y / March / 10, "2025/02/30", false}, // before, but no such day
        {2025y / March / 10, "2025/00/01", false},
        {2025y / March / 10, "2025/3/1", false},
        {2025y / March / 10, "2025-01-01", false},
        {2025y / March / 10, "1999/12/31 ", false},
        {2025y / March / 10, "", false},
        {2025y / March / 10, "expired", false},
        {2025y / March / 10, "9999/12/31", false},
        {2025y / January / 1, "2024/12/31", true},
        {2024y / March / 1, "2024/02/29", true},
        {0y / January / 1, "0000/01/01", false},
        {year{10000} / January / 1, "9999/12/31", true},
        {year{10000} / January / 1, "2025/02/30", false},
        {year{-1} / December / 31, "0000/01/01", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ExpiredBefore(c.today)(c.date), c.expired)
            << '"' << c.date << "\" on " << static_cast<int>(c.today.year()) << "/"
            << static_cast<unsigned>(c.today.month()) << "/"
            << static_cast<unsigned>(c.today.day());
    }
}

// The count is the second date minus the first: 2024/02/28 to 2024/03/01 crosses a leap day and
// gives 2, and going backwards gives a negative number.
TEST(DaysFrom, CountsCalendarDaysEitherWay) {
    EXPECT_EQ(daysFrom(2025y / March / 1, 2025y / March / 1), 0);
    EXPECT_EQ(daysFrom(2024y / February / 28, 2024y / March / 1), 2);
    EXPECT_EQ(daysFrom(2023y / February / 28, 2023y / March / 1), 1);
    EXPECT_EQ(daysFrom(2025y / March / 1, 2024y / March / 1), -365);
    EXPECT_EQ(daysFrom(2024y / December / 31, 2025y / January / 1), 1);
}

// The local date of one moment under each time zone, computed in a child
// process that has TZ set, on both sides of midnight.
TEST(LocalDate, FollowsTheTimeZoneOfTheEnvironment) {
    const auto at = [](sys_days day, hours hour, minutes minute) {
        return system_clock::to_time_t(day + hour + minute);
    };
    const sys_days march1{2025y / March / 1};
    const struct {
        // POSIX zone strings give the hours to add to local time to reach UTC, so EAST-1 runs an
        // hour ahead: 23:30 UTC on March 1 is 00:30 on March 2 there.
        const char* zone;
        std::time_t moment;
        year_month_day expected;
    } cases[] = {
        {"UTC0", at(march1, 23h, 30min), 2025y / March / 1},
        {"EAST-1", at(march1, 23h, 30min), 2025y / March / 2},
        {"UTC0", at(march1, 0h, 30min), 2025y / March / 1},
        {"WEST+1", at(march1, 0h, 30min), 2025y / February / 28},
        {"EAST-14", at(march1, 12h, 0min), 2025y / March / 2},
        {"WEST+12", at(march1, 10h, 0min), 2025y / February / 28},
    };
    for (const auto& c : cases) {
        // setenv and tzset act on the child alone, so no row's zone carries over to the next.
        EXPECT_EXIT(
            {
                ::setenv("TZ", c.zone, 1);
                ::tzset();
                std::exit(localDate(c.moment) == c.expected ? 0 : 1);
            },
            testing::ExitedWithCode(0), "")
            << c.zone;
    }
}

} // namespace
