#pragma once

// The rows of a pharmacy-db command written as an aligned table, as CSV
// (RFC 4180) or as JSON Lines, through one large buffer.

#include "variables.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// One cell: nothing, a text, an integer, a list of texts, or a composition.
using Cell = std::variant<std::monostate, std::string_view, std::int64_t,
                          const std::vector<std::string>*, const std::vector<tComposition>*>;

// A column of a command's rows: its name (the CSV header and the JSON key)
// and the cell it takes from a row.
template <class Row> struct Column {
    std::string_view name;
    Cell (*cell)(const Row&);
};

enum class OutputFormat { table, csv, jsonl };

// Bytes gathered in a large block and written to a file descriptor whenever
// it fills, or kept in memory. After a failed write, nothing more is written
// and `error` holds the errno.
class OutputBuffer {
public:
    explicit OutputBuffer(int descriptor);
    explicit OutputBuffer(std::string& memory);
    OutputBuffer(const OutputBuffer&) = delete;
    OutputBuffer& operator=(const OutputBuffer&) = delete;

    void write(std::string_view bytes) {
        if (bytes.size() > capacity - pending.size()) {
            drain();
        }
        pending.append(bytes);
    }
    void put(char byte) {
        if (pending.size() == capacity) {
            drain();
        }
        pending.push_back(byte);
    }
    void writeInteger(std::int64_t value);
    // Writes out what is gathered; false once a write has failed.
    bool flush();
    int error() const { return failure; }

private:
    void drain();

    static constexpr std::size_t capacity = 1 << 20;
    int fd = -1;
    std::string* memory = nullptr;
    std::string pending;
    int failure = 0;
};

// Writes the header and the rows of one command, cell by cell; the table
// measures every cell first, so that the columns line up.
class RowWriter {
public:
    RowWriter(OutputBuffer& out, OutputFormat format, bool byteOrderMark,
              std::vector<std::string_view> columnNames);
    ~RowWriter();
    RowWriter(const RowWriter&) = delete;
    RowWriter& operator=(const RowWriter&) = delete;

    bool measuresFirst() const { return format == OutputFormat::table; }
    void measure(std::size_t column, const Cell& cell);
    void writeHeader();
    void writeCell(std::size_t column, const Cell& cell);
    void endRow();
    // How many texts of the JSON Lines were not valid UTF-8 and had their
    // invalid bytes replaced with U+FFFD.
    std::uint64_t replacedTexts() const { return replaced; }

private:
    struct JsonRow;

    void writeTableCell(std::size_t column, const Cell& cell);
    void writeCsvCell(std::size_t column, const Cell& cell);
    void setJsonCell(std::size_t column, const Cell& cell);
    std::string_view cellText(const Cell& cell);

    OutputBuffer& out;
    OutputFormat format;
    std::vector<std::string_view> names;
    std::vector<std::size_t> widths;
    std::vector<bool> numeric;
    std::string scratch;
    std::string shown;
    std::uint64_t replaced = 0;
    std::unique_ptr<JsonRow> json; // only for JSON Lines
};

inline constexpr std::size_t prefetchDistance = 8;

// Writes every row of a command; returns the number of texts replaced in
// JSON Lines.
template <class Row>
std::uint64_t writeRows(OutputBuffer& out, OutputFormat format, bool byteOrderMark,
                        std::span<const Column<Row>> columns, std::span<const Row> rows) {
    std::vector<std::string_view> names;
    for (const Column<Row>& column : columns) {
        names.push_back(column.name);
    }
    RowWriter writer(out, format, byteOrderMark, std::move(names));
    if (writer.measuresFirst()) {
        for (std::size_t r = 0; r < rows.size(); ++r) {
            if constexpr (requires(const Row& row) { prefetchRecords(row, 0); }) {
                if (r + 2 * prefetchDistance < rows.size()) {
                    prefetchRecords(rows[r + 2 * prefetchDistance], 0);
                }
                if (r + prefetchDistance < rows.size()) {
                    prefetchRecords(rows[r + prefetchDistance], 1);
                }
            }
            for (std::size_t c = 0; c < columns.size(); ++c) {
                writer.measure(c, columns[c].cell(rows[r]));
            }
        }
    }
    writer.writeHeader();
    for (std::size_t r = 0; r < rows.size(); ++r) {
        // Rows in another order than their records (say, by date) fetch the
        // records a few rows ahead, so as not to wait for each in turn.
        if constexpr (requires(const Row& row) { prefetchRecords(row, 0); }) {
            if (r + 2 * prefetchDistance < rows.size()) {
                prefetchRecords(rows[r + 2 * prefetchDistance], 0);
            }
            if (r + prefetchDistance < rows.size()) {
                prefetchRecords(rows[r + prefetchDistance], 1);
            }
        }
        for (std::size_t c = 0; c < columns.size(); ++c) {
            writer.writeCell(c, columns[c].cell(rows[r]));
        }
        writer.endRow();
    }
    return writer.replacedTexts();
}
