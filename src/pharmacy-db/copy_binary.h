#pragma once

// Rows in the binary format of PostgreSQL's COPY, for push's ledger lines:
// the server reads them without parsing a text a field, a fifth faster than
// the text format (see bench/run).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// What begins and ends the rows of one COPY.
void appendCopyBinaryHeader(std::string& rows);
void appendCopyBinaryTrailer(std::string& rows);

// One row of `fields` fields, appended to a buffer of rows.
class CopyBinaryRow {
public:
    CopyBinaryRow(std::string& rows, std::int16_t fields);

    // A text, made chainText first where it is not valid UTF-8 or holds a NUL.
    CopyBinaryRow& text(std::string_view value);
    CopyBinaryRow& optionalText(const std::optional<std::string>& value);
    CopyBinaryRow& integer(std::int64_t value);
    CopyBinaryRow& integer(const std::optional<std::int64_t>& value);
    CopyBinaryRow& null();
    // A stamp's time (ISO 8601 to the second with its UTC offset) as a
    // timestamptz, NULL where it is not one.
    CopyBinaryRow& timestamp(std::string_view stampTime);

private:
    void length(std::int32_t bytes);
    std::string& rows;
};

// The moment of a stamp's time (yyyy-mm-ddThh:mm:ss+hh:mm), in seconds since
// the epoch; none where it is not one, each field in its range.
std::optional<std::int64_t> stampSeconds(std::string_view stampTime);
