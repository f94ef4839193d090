#include "copy_binary.h"

#include "copy_text.h"
#include "text.h"

#include <chrono>

namespace {

// Big-endian, as the format has every number.
template <class Integer> void appendNumber(std::string& rows, Integer value) {
    auto bits = static_cast<std::make_unsigned_t<Integer>>(value);
    char bytes[sizeof(Integer)];
    for (std::size_t i = sizeof(Integer); i-- > 0;) {
        bytes[i] = static_cast<char>(bits & 0xFFu);
        bits = static_cast<decltype(bits)>(bits >> 8);
    }
    rows.append(bytes, sizeof bytes);
}

bool digitsAt(std::string_view text, std::size_t at, std::size_t count, unsigned& value) {
    value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        const unsigned digit = static_cast<unsigned char>(text[i]) - unsigned{'0'};
        if (digit > 9) {
            return false;
        }
        value = value * 10 + digit;
    }
    return true;
}

// PostgreSQL's epoch, 2000-01-01 00:00:00 UTC, in Unix seconds.
constexpr std::int64_t postgresEpoch = 946684800;

} // namespace

std::optional<std::int64_t> stampSeconds(std::string_view text) {
    if (text.size() != 25 || text[4] != '-' || text[7] != '-' || text[10] != 'T' ||
        text[13] != ':' || text[16] != ':' || (text[19] != '+' && text[19] != '-') ||
        text[22] != ':') {
        return std::nullopt;
    }
    unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, offsetHours = 0,
             offsetMinutes = 0;
    if (!digitsAt(text, 0, 4, year) || !digitsAt(text, 5, 2, month) || !digitsAt(text, 8, 2, day) ||
        !digitsAt(text, 11, 2, hour) || !digitsAt(text, 14, 2, minute) ||
        !digitsAt(text, 17, 2, second) || !digitsAt(text, 20, 2, offsetHours) ||
        !digitsAt(text, 23, 2, offsetMinutes)) {
        return std::nullopt;
    }
    const std::chrono::year_month_day date{std::chrono::year{static_cast<int>(year)},
                                           std::chrono::month{month}, std::chrono::day{day}};
    if (year < 1 || !date.ok() || hour > 23 || minute > 59 || second > 59 || offsetHours > 15 ||
        offsetMinutes > 59) {
        return std::nullopt;
    }
    const std::int64_t days = std::chrono::sys_days(date).time_since_epoch().count();
    const std::int64_t offset = (offsetHours * 60 + offsetMinutes) * 60;
    return days * 86400 + hour * 3600 + minute * 60 + second - (text[19] == '+' ? offset : -offset);
}

void appendCopyBinaryHeader(std::string& rows) {
    rows.append("PGCOPY\n\xFF\r\n\0", 11);
    appendNumber<std::int32_t>(rows, 0); // flags
    appendNumber<std::int32_t>(rows, 0); // no header extension
}

void appendCopyBinaryTrailer(std::string& rows) {
    appendNumber<std::int16_t>(rows, -1);
}

CopyBinaryRow::CopyBinaryRow(std::string& rows, std::int16_t fields) : rows(rows) {
    appendNumber(rows, fields);
}

void CopyBinaryRow::length(std::int32_t bytes) {
    appendNumber(rows, bytes);
}

CopyBinaryRow& CopyBinaryRow::text(std::string_view value) {
    if (isValidUtf8(value) && value.find('\0') == std::string_view::npos) {
        length(static_cast<std::int32_t>(value.size()));
        rows.append(value);
    } else {
        const std::string held = chainText(value);
        length(static_cast<std::int32_t>(held.size()));
        rows.append(held);
    }
    return *this;
}

CopyBinaryRow& CopyBinaryRow::optionalText(const std::optional<std::string>& value) {
    return value ? text(*value) : null();
}

CopyBinaryRow& CopyBinaryRow::integer(std::int64_t value) {
    length(8);
    appendNumber(rows, value);
    return *this;
}

CopyBinaryRow& CopyBinaryRow::integer(const std::optional<std::int64_t>& value) {
    return value ? integer(*value) : null();
}

CopyBinaryRow& CopyBinaryRow::null() {
    length(-1);
    return *this;
}

CopyBinaryRow& CopyBinaryRow::timestamp(std::string_view stampTime) {
    const std::optional<std::int64_t> seconds = stampSeconds(stampTime);
    if (!seconds) {
        return null();
    }
    return integer((*seconds - postgresEpoch) * 1000000);
}
