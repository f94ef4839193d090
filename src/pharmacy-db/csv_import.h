#pragma once

// What receive and import drugs share: the header's columns found by name,
// the checks every row passes first, a cell's text with the formula guard
// undone, and the reading and reporting around them.

#include "csv_reader.h"

#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace CLI {
class App;
}

// A row that cannot go in, with the first reason found.
struct BadRow {
    std::uint64_t line = 0;
    std::string reason;
};

// Where each wanted column is in the header, and what the header lacks or
// holds besides. A column named twice is taken where it comes first.
struct HeaderMatch {
    std::vector<std::size_t> places; // of each wanted column, in the wanted order
    std::vector<std::string> missing;
    std::vector<std::string> unknown; // neither wanted nor ignored, in header order
    std::vector<std::string> doubled; // wanted columns named again, in header order
};
HeaderMatch matchHeader(const std::vector<std::string>& header,
                        std::span<const std::string_view> wanted,
                        std::span<const std::string_view> ignored = {});

// Why `text`, a name or an id, could not be typed at the menu's prompts
// (empty, or holding a control character), as "WHAT is empty" or "WHAT
// holds a control character"; nothing when it could.
std::optional<std::string> unnameable(std::string_view text, std::string_view what);
// The bad row of a header that names a wanted column twice, if it does.
std::optional<BadRow> doubledColumn(const HeaderMatch& match);

// The first reason a row cannot be read at all: another width than the
// header's, or bytes that are not UTF-8 (naming the column).
std::optional<std::string> rowShapeProblem(const CsvRow& row,
                                           const std::vector<std::string>& header);

// A text cell as it was before the CSV writer guarded it: one leading '
// removed.
std::string textCell(std::string_view cell);

// The whole number the cell holds, nothing else (no sign but a leading -),
// when it lies within [low, high].
std::optional<std::int64_t> integerCell(std::string_view cell, std::int64_t low, std::int64_t high);

// The checks of a whole file: the header's columns and every row's problems.
struct ImportChecks {
    std::vector<std::string> missing;
    std::vector<std::string> unknown;
    std::vector<BadRow> bad; // in line order; a syntax error last
};

// The CSV input: the named file, or standard input for "-", its fields
// parted by `delimiter`.
struct CsvInput {
    std::string path;
    char delimiter = ',';
    std::string shownName() const { return path == "-" ? "standard input" : path; }
};
// A command's --delimiter CHAR, read into `delimiter`: one character, or
// "tab"; anything longer, empty, a quote or a line end is a usage error.
void addDelimiterOption(CLI::App& command, char& delimiter);
// The delimiter `text` names, if it names one.
std::optional<char> delimiterNamed(std::string_view text);

// The input's bytes, or none with the reason told on `err` (memory run out too).
std::optional<std::string> readInput(const CsvInput& input, std::ostream& err);
// Tells that the input could not be read, and why (an errno value).
void reportUnreadable(const CsvInput& input, int error, std::ostream& err);

// Tells the ignored columns; then, when the file cannot go in, why (each bad
// row, the missing columns) and returns false.
bool reportChecks(const ImportChecks& checks, const CsvInput& input, std::ostream& err);

// Tells that the CSV brought nothing to add (`what`: "no lot to add", ...).
void reportNothingToAdd(const CsvInput& input, std::string_view what, std::ostream& err);
