#include "copy_text.h"

#include "output.h"
#include "store/dates.h"
#include "text.h"

#include <nlohmann/json.hpp>

#include <charconv>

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
