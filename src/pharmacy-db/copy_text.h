#pragma once

// Rows in the text format of PostgreSQL's COPY, as push sends them: fields
// by tabs, rows by line breaks, NULL as \N, and texts as the chain's
// database holds them (those that are not valid UTF-8 as the JSON Lines
// output writes them).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

// `text` as the chain's database holds it: itself when it is valid UTF-8
// without a NUL; else its invalid bytes replaced with U+FFFD, as the JSON
// Lines output does, and a NUL (which PostgreSQL holds in no text) written
// as the six characters \u0000.
std::string chainText(std::string_view text);

// One row being made, appended to a buffer of rows.
class CopyRow {
public:
    explicit CopyRow(std::string& rows) : rows(rows) {}
    CopyRow(const CopyRow&) = delete;
    CopyRow& operator=(const CopyRow&) = delete;
    ~CopyRow() { rows.push_back('\n'); }

    // A text, made chainText first.
    CopyRow& text(std::string_view value);
    // Bytes known to be valid UTF-8 without NUL (a ledger line).
    CopyRow& validText(std::string_view value);
    CopyRow& optionalText(const std::optional<std::string>& value);
    CopyRow& integer(std::int64_t value);
    CopyRow& integer(const std::optional<std::int64_t>& value);
    CopyRow& null();
    // A date of the file (yyyy/mm/dd) as a date, NULL where it cannot be read.
    CopyRow& date(std::string_view fileDate);
    // A text[] of `items`.
    CopyRow& textArray(std::span<const std::string_view> items);
    // A jsonb list of a description's components.
    CopyRow& composition(std::span<const std::pair<std::string_view, std::int32_t>> components);

private:
    void separate();
    void escaped(std::string_view value);

    std::string& rows;
    bool first = true;
};
