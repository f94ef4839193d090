#include "delivery_date.h"

#include "dates.h"

#include <algorithm>
#include <array>
#include <chrono>

namespace {

// The three parts of `text` parted by `separator`, each of digits only.
std::optional<std::array<std::string_view, 3>> partsOf(std::string_view text, char separator) {
    std::array<std::string_view, 3> parts;
    for (std::size_t k = 0; k < parts.size(); ++k) {
        const std::size_t end = k + 1 < parts.size() ? text.find(separator) : text.size();
        if (end == std::string_view::npos) {
            return std::nullopt;
        }
        parts[k] = text.substr(0, end);
        text.remove_prefix(std::min(end + 1, text.size()));
        if (parts[k].empty() ||
            !std::ranges::all_of(parts[k], [](char c) { return c >= '0' && c <= '9'; })) {
            return std::nullopt;
        }
    }
    return parts;
}

unsigned valueOf(std::string_view digits) {
    unsigned value = 0;
    for (const char digit : digits) {
        value = value * 10 + static_cast<unsigned>(digit - '0');
    }
    return value;
}

// The date of a four-digit year and a month and a day of one or two digits.
std::optional<std::string> dateOf(std::string_view year, std::string_view month,
                                  std::string_view day) {
    if (year.size() != 4 || month.size() > 2 || day.size() > 2) {
        return std::nullopt;
    }
    const std::chrono::year_month_day date{std::chrono::year{static_cast<int>(valueOf(year))},
                                           std::chrono::month{valueOf(month)},
                                           std::chrono::day{valueOf(day)}};
    if (!date.ok()) {
        return std::nullopt;
    }
    // The digits as given, zeros put in front: every value is within its width.
    std::string text;
    text.reserve(10);
    const auto put = [&text](std::string_view digits, std::size_t width) {
        text.append(width - digits.size(), '0').append(digits);
    };
    put(year, 4);
    text += '/';
    put(month, 2);
    text += '/';
    put(day, 2);
    return text;
}

} // namespace

std::optional<std::string> storedDeliveryDate(std::string_view text) {
    // The stored form is read exactly as the rest of the file's dates are.
    if (text.find('/') == 4) {
        return readDate(text) ? std::optional(std::string(text)) : std::nullopt;
    }
    if (const auto dayFirst = partsOf(text, '/')) {
        return dateOf((*dayFirst)[2], (*dayFirst)[1], (*dayFirst)[0]);
    }
    if (const auto dashed = partsOf(text, '-')) {
        return dateOf((*dashed)[0], (*dashed)[1], (*dashed)[2]);
    }
    return std::nullopt;
}
