#pragma once

// The rows of a pharmacy-db command written as an aligned table, as CSV
// (RFC 4180) or as JSON Lines, through one large buffer: the writer's
// common part here and in output.cpp, each format's rows in a file of its own.

#include "base/format_in_order.h"
#include "fraction.h"
#include "output_buffer.h"
#include "store/records.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// A spreadsheet runs a text cell that starts with =, +, -, @, TAB or CR as a
// formula: CSV writes such a text after a '. A text that starts with ' gets
// one too, so that removing one leading ' from every text read back undoes
// the guard exactly.
inline bool needsFormulaGuard(std::string_view text) {
    if (text.empty()) {
        return false;
    }
    // Each of them but @ (64) is below 64: one bit of a mask, one test a text.
    constexpr std::uint64_t below64 = std::uint64_t{1} << '=' | std::uint64_t{1} << '+' |
                                      std::uint64_t{1} << '-' | std::uint64_t{1} << '\t' |
                                      std::uint64_t{1} << '\r' | std::uint64_t{1} << '\'';
    const auto first = static_cast<unsigned char>(text[0]);
    return first < 64 ? (below64 >> first & 1) != 0 : first == '@';
}
inline std::string_view withoutFormulaGuard(std::string_view text) {
    return text.starts_with('\'') ? text.substr(1) : text;
}

// One cell: nothing, a text, an integer, a list of texts, a composition, or
// a fraction, shown as a number of two decimals, halves rounded up.
using Cell =
    std::variant<std::monostate, std::string_view, std::int64_t, const std::vector<std::string>*,
                 const std::vector<tComposition>*, const Fraction*>;

// Whether a cell is a number: aligned to the right, never guarded in CSV.
inline bool isNumber(const Cell& cell) {
    return std::holds_alternative<std::int64_t>(cell) ||
           std::holds_alternative<const Fraction*>(cell);
}

// A column of a command's rows: its name (the CSV header and the JSON key)
// and the cell it takes from a row.
template <class Row> struct Column {
    std::string_view name;
    Cell (*cell)(const Row&);
};

enum class OutputFormat { table, csv, jsonl };

// Appends `text` as a JSON string exactly as nlohmann/json dumps it (UTF-8
// kept, bytes that are not valid UTF-8 replaced with U+FFFD); false when the
// text was not valid UTF-8. Plain texts, the common case, are copied whole.
bool appendJsonString(std::string& sink, std::string_view text);

// A text as the table shows it: its display width on a terminal (one per
// character of UTF-8 text, four for a byte shown as \xHH, six for a C1
// control shown as \u00hh, 200 at most), whether it is shown otherwise than
// as its bytes (escaped or cut), whether it holds only ASCII, and whether it
// is cut.
struct ShownText {
    std::size_t width = 0;
    bool rewritten = false;
    bool ascii = true;
    bool cut = false;
};
// The width `text` shows at in the table.
std::size_t displayWidth(std::string_view text);

// Writes the header and the rows of one command; the table measures every
// row first, so that the columns line up.
class RowWriter {
public:
    RowWriter(OutputBuffer& out, OutputFormat format, bool byteOrderMark,
              std::vector<std::string_view> columnNames);
    template <class Row>
    RowWriter(OutputBuffer& out, OutputFormat format, bool byteOrderMark,
              std::span<const Column<Row>> columns)
        : RowWriter(out, format, byteOrderMark, namesOf(columns)) {}
    ~RowWriter();
    RowWriter(const RowWriter&) = delete;
    RowWriter& operator=(const RowWriter&) = delete;

    bool measuresFirst() const { return format == OutputFormat::table; }
    void measure(std::span<const Cell> row);
    // What comes before the rows: the table's header line (after measuring),
    // or the CSV header, after the byte-order mark when one is asked for.
    void writeHeader();
    void write(std::span<const Cell> row) {
        switch (format) {
        case OutputFormat::table:
            tableRow(row);
            break;
        case OutputFormat::csv:
            csvRow(row);
            break;
        case OutputFormat::jsonl:
            jsonRow(row);
            break;
        }
    }
    // How many texts of the JSON Lines were not valid UTF-8 and had their
    // invalid bytes replaced with U+FFFD.
    std::uint64_t replacedTexts() const { return replaced; }
    // The texts measured so far may since hold other bytes at the same
    // addresses (rows made as a file is read, in a block that is reused).
    void textsMoved() {
        for (ColumnState& column : columns) {
            column.lastData = nullptr;
        }
    }

private:
    template <class Row>
    static std::vector<std::string_view> namesOf(std::span<const Column<Row>> columns) {
        std::vector<std::string_view> names;
        std::ranges::transform(columns, std::back_inserter(names), &Column<Row>::name);
        return names;
    }

    // What is known of one column, and the text of its current cell where
    // that text is made here (a number's digits, a list joined).
    struct ColumnState {
        std::string_view name;
        std::size_t width = 0;
        bool numeric = false;
        bool measured = false;
        bool plainAscii = true; // of every cell measured
        std::string jsonKey;    // "name": with a comma before all but the first
        std::array<char, 24> digits{};
        std::string made;
        // The last stored text measured: the lots of one drug share its name.
        const char* lastData = nullptr;
        std::size_t lastSize = 0;
        ShownText lastShown;
    };

    std::string_view textOf(ColumnState& column, const Cell& cell);
    static std::string_view madeText(ColumnState& column, const Cell& cell);
    ShownText shownOf(ColumnState& column, const Cell& cell, std::string_view text);
    // Each format's rows: table_output.cpp, csv_output.cpp, jsonl_output.cpp.
    void tableRow(std::span<const Cell> row);
    void csvRow(std::span<const Cell> row);
    void jsonRow(std::span<const Cell> row);
    void jsonText(std::string_view text);

    OutputBuffer& out;
    OutputFormat format;
    bool byteOrderMark;
    std::vector<ColumnState> columns;
    // The current row's texts and how they show, for the table.
    std::vector<std::string_view> texts;
    std::vector<ShownText> shown;
    std::string scratch; // a row or a text made apart before it is written
    std::uint64_t replaced = 0;
};

inline constexpr std::size_t prefetchDistance = 8;

// Asks for the records a row points to ahead of writing it; rows whose
// records lie apart in memory provide their own.
template <class Row> void prefetchRecords(const Row&) {}
// Then the texts those records hold elsewhere, once the records are in the cache.
template <class Row> void prefetchTexts(const Row&) {}

// Visits rows[place(k)] for k from 0 to count - 1, each row's memory asked
// for ahead in three stages (the row, what it points to, the texts they
// point to), so that measuring and writing do not wait on memory.
template <class Row, class Place, class Visit>
void visitAhead(std::span<const Row> rows, std::size_t count, Place place, Visit visit) {
    for (std::size_t k = 0; k < count; ++k) {
        if (k + 3 * prefetchDistance < count) {
            __builtin_prefetch(&rows[place(k + 3 * prefetchDistance)]);
        }
        if (k + 2 * prefetchDistance < count) {
            prefetchRecords(rows[place(k + 2 * prefetchDistance)]);
        }
        if (k + prefetchDistance < count) {
            prefetchTexts(rows[place(k + prefetchDistance)]);
        }
        visit(rows[place(k)]);
    }
}

// Tells on `err` how many texts writeRows wrote with U+FFFD, if any.
void reportReplacedTexts(std::uint64_t replaced, std::ostream& err);

// Writes every row of a command, in the order of `order` (indices into
// `rows`) when it is given; returns the number of texts replaced in JSON Lines.
template <class Row>
std::uint64_t writeRows(OutputBuffer& out, OutputFormat format, bool byteOrderMark,
                        std::span<const Column<Row>> columns, std::span<const Row> rows,
                        std::span<const std::size_t> order = {}) {
    RowWriter writer(out, format, byteOrderMark, columns);
    std::vector<Cell> cells(columns.size());
    const auto cellsOf = [&](const Row& row) {
        // Each cell made in its place: a cell returned and then copied is
        // read back whole while its parts are still being stored, a stall
        // of many cycles for every cell of a million rows.
        for (std::size_t c = 0; c < columns.size(); ++c) {
            ::new (static_cast<void*>(&cells[c])) Cell(columns[c].cell(row));
        }
        return std::span<const Cell>(cells);
    };
    const auto stored = [](std::size_t k) { return k; };
    if (writer.measuresFirst()) {
        // Widths do not depend on the order: measured in the order the rows are kept.
        visitAhead(rows, rows.size(), stored,
                   [&](const Row& row) { writer.measure(cellsOf(row)); });
    }
    writer.writeHeader();
    const auto write = [&](const Row& row) { writer.write(cellsOf(row)); };
    if (order.empty()) {
        visitAhead(rows, rows.size(), stored, write);
    } else {
        visitAhead(
            rows, order.size(), [&](std::size_t k) { return order[k]; }, write);
    }
    return writer.replacedTexts();
}

// Takes a command's rows one at a time, as a pass over the file makes them;
// a row's texts may point into the file's block, valid only during the call.
template <class Row> class RowConsumer {
public:
    virtual ~RowConsumer() = default;
    virtual void row(const Row& row) = 0;
    // Before the bytes under the texts of rows handed so far change.
    virtual void textsMoved() {}
};

// Hands each row to a writer, to measure (the table's first pass) or write.
template <class Row> class RowSink : public RowConsumer<Row> {
public:
    RowSink(RowWriter& writer, std::span<const Column<Row>> columns, bool measuring)
        : writer(writer), columns(columns), cells(columns.size()), measuring(measuring) {}

    void row(const Row& row) override {
        for (std::size_t c = 0; c < columns.size(); ++c) {
            ::new (static_cast<void*>(&cells[c])) Cell(columns[c].cell(row));
        }
        if (measuring) {
            writer.measure(cells);
        } else {
            writer.write(cells);
        }
        ++count;
    }
    void textsMoved() override { writer.textsMoved(); }
    std::size_t rows() const { return count; }

private:
    RowWriter& writer;
    std::span<const Column<Row>> columns;
    std::vector<Cell> cells;
    bool measuring;
    std::size_t count = 0;
};

struct BlocksWritten {
    std::size_t rows = 0;
    std::uint64_t replaced = 0; // texts of the JSON Lines with U+FFFD
};

// Writes the header, then the rows that handOnBlock(k, rows) hands on for k
// from 0 to blocks - 1, in that order, each block formatted apart by a writer
// of its own (formatInOrder): the bytes are those of one writer, as every row
// of CSV and JSON Lines stands alone. Not for the table, whose widths depend
// on every row.
template <class Row, class HandOnBlock>
BlocksWritten writeBlocks(OutputBuffer& out, OutputFormat format, bool byteOrderMark,
                          std::span<const Column<Row>> columns, std::size_t blocks,
                          HandOnBlock handOnBlock, std::size_t workers) {
    RowWriter header(out, format, byteOrderMark, columns);
    header.writeHeader();
    std::vector<BlocksWritten> counts(blocks);
    formatInOrder(
        blocks, workers,
        [&](std::size_t block, std::string& text) {
            OutputBuffer memory(text);
            RowWriter writer(memory, format, false, columns);
            RowSink<Row> sink(writer, columns, false);
            handOnBlock(block, static_cast<RowConsumer<Row>&>(sink));
            memory.flush();
            counts[block] = {sink.rows(), writer.replacedTexts()};
        },
        [&](std::string_view text) { out.writeBlock(text); });
    BlocksWritten total;
    for (const BlocksWritten& count : counts) {
        total.rows += count.rows;
        total.replaced += count.replaced;
    }
    return total;
}
