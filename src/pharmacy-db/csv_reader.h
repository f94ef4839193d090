#pragma once

// A CSV file read into rows of fields with libcsv in strict mode: quoted
// fields may hold commas, quotes, CR and LF; lines end in CRLF or LF; a
// UTF-8 byte-order mark first is skipped; blank lines are skipped; fields
// are taken as they are, spaces included. Fields are parted by `delimiter`,
// a comma unless a delivery note comes with semicolons or tabs.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct CsvRow {
    std::uint64_t line = 0; // the physical line the row starts on, from 1
    std::vector<std::string> fields;
};

// What ended the reading early: a quote out of place or never closed.
struct CsvSyntaxError {
    std::uint64_t line = 0; // where the row that holds it starts
    std::string reason;
};

struct CsvTable {
    std::vector<CsvRow> rows; // every row before the error, if there is one
    std::optional<CsvSyntaxError> error;
};

CsvTable readCsv(std::string_view bytes, char delimiter = ',');
