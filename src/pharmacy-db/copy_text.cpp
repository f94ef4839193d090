#include "copy_text.h"

#include "output.h"
#include "store/dates.h"
#include "text.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <chrono>

namespace {

// Whether `text[at, at + count)` are digits; their value in `value`.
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

// yyyy-mm-ddThh:mm:ss+hh:mm (or -hh:mm), each field in its range: what the
// server reads as a timestamptz without a refusal that would end the COPY.
bool isStampTime(std::string_view text) {
    if (text.size() != 25 || text[4] != '-' || text[7] != '-' || text[10] != 'T' ||
        text[13] != ':' || text[16] != ':' || (text[19] != '+' && text[19] != '-') ||
        text[22] != ':') {
        return false;
    }
    unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, offsetHours = 0,
             offsetMinutes = 0;
    if (!digitsAt(text, 0, 4, year) || !digitsAt(text, 5, 2, month) || !digitsAt(text, 8, 2, day) ||
        !digitsAt(text, 11, 2, hour) || !digitsAt(text, 14, 2, minute) ||
        !digitsAt(text, 17, 2, second) || !digitsAt(text, 20, 2, offsetHours) ||
        !digitsAt(text, 23, 2, offsetMinutes)) {
        return false;
    }
    const std::chrono::year_month_day date{std::chrono::year{static_cast<int>(year)},
                                           std::chrono::month{month}, std::chrono::day{day}};
    return year >= 1 && date.ok() && hour < 24 && minute < 60 && second < 60 && offsetHours < 16 &&
           offsetMinutes < 60;
}

} // namespace

std::string chainText(std::string_view text) {
    std::string held;
    if (isValidUtf8(text)) {
        held.assign(text);
    } else {
        // The JSON Lines output's own replacement, read back.
        std::string json;
        appendJsonString(json, text);
        held = nlohmann::json::parse(json).get<std::string>();
    }
    for (std::size_t at = held.find('\0'); at != std::string::npos; at = held.find('\0', at)) {
        held.replace(at, 1, "\\u0000");
    }
    return held;
}

void CopyRow::separate() {
    if (!first) {
        rows.push_back('\t');
    }
    first = false;
}

void CopyRow::escaped(std::string_view value) {
    for (const char c : value) {
        switch (c) {
        case '\\':
            rows.append("\\\\");
            break;
        case '\n':
            rows.append("\\n");
            break;
        case '\r':
            rows.append("\\r");
            break;
        case '\t':
            rows.append("\\t");
            break;
        default:
            rows.push_back(c);
        }
    }
}

CopyRow& CopyRow::text(std::string_view value) {
    separate();
    if (isValidUtf8(value) && value.find('\0') == std::string_view::npos) {
        escaped(value);
    } else {
        escaped(chainText(value));
    }
    return *this;
}

CopyRow& CopyRow::validText(std::string_view value) {
    separate();
    escaped(value);
    return *this;
}

CopyRow& CopyRow::optionalText(const std::optional<std::string>& value) {
    return value ? text(*value) : null();
}

CopyRow& CopyRow::integer(std::int64_t value) {
    separate();
    char digits[24];
    rows.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
    return *this;
}

CopyRow& CopyRow::integer(const std::optional<std::int64_t>& value) {
    return value ? integer(*value) : null();
}

CopyRow& CopyRow::null() {
    separate();
    rows.append("\\N");
    return *this;
}

CopyRow& CopyRow::date(std::string_view fileDate) {
    std::chrono::year_month_day read{};
    // Year 0 is no year to PostgreSQL.
    if (!readDateInto(fileDate, read) || static_cast<int>(read.year()) < 1) {
        return null();
    }
    separate();
    rows.append(fileDate.substr(0, 4)).push_back('-');
    rows.append(fileDate.substr(5, 2)).push_back('-');
    rows.append(fileDate.substr(8, 2));
    return *this;
}

CopyRow& CopyRow::timestamp(std::string_view stampTime) {
    if (!isStampTime(stampTime)) {
        return null();
    }
    separate();
    rows.append(stampTime);
    return *this;
}

CopyRow& CopyRow::textArray(std::span<const std::string_view> items) {
    std::string literal = "{";
    for (const std::string_view item : items) {
        if (literal.size() > 1) {
            literal.push_back(',');
        }
        literal.push_back('"');
        for (const char c : chainText(item)) {
            if (c == '"' || c == '\\') {
                literal.push_back('\\');
            }
            literal.push_back(c);
        }
        literal.push_back('"');
    }
    literal.push_back('}');
    separate();
    escaped(literal);
    return *this;
}

CopyRow&
CopyRow::composition(std::span<const std::pair<std::string_view, std::int32_t>> components) {
    std::string json = "[";
    for (const auto& [name, quantity] : components) {
        if (json.size() > 1) {
            json.push_back(',');
        }
        json.append("{\"name\":");
        appendJsonString(json, chainText(name));
        json.append(",\"quantity\":").append(std::to_string(quantity)).push_back('}');
    }
    json.push_back(']');
    separate();
    escaped(json);
    return *this;
}
