#include "output.h"

#include "program_name.h"

#include <algorithm>
#include <charconv>
#include <iterator>

void reportReplacedTexts(std::uint64_t replaced, std::ostream& err) {
    if (replaced > 0) {
        err << programName << ": " << replaced << (replaced == 1 ? " text" : " texts")
            << " not valid UTF-8: the invalid bytes are written as U+FFFD\n";
    }
}

RowWriter::RowWriter(OutputBuffer& out, OutputFormat format, bool byteOrderMark,
                     std::vector<std::string_view> columnNames)
    : out(out), format(format), byteOrderMark(byteOrderMark), columns(columnNames.size()),
      texts(columnNames.size()), shown(columnNames.size()) {
    for (std::size_t c = 0; c < columns.size(); ++c) {
        ColumnState& column = columns[c];
        column.name = columnNames[c];
        column.width = displayWidth(column.name);
        if (format == OutputFormat::jsonl) {
            std::string key(c == 0 ? "" : ",");
            appendJsonString(key, column.name);
            key.push_back(':');
            column.jsonKey = std::move(key);
        }
    }
}

RowWriter::~RowWriter() = default;

std::string_view RowWriter::madeText(ColumnState& column, const Cell& cell) {
    std::string& made = column.made;
    made.clear();
    if (const auto* items = std::get_if<const std::vector<std::string>*>(&cell)) {
        for (const std::string& item : **items) {
            if (&item != (*items)->data()) {
                made.append("; ");
            }
            made.append(item);
        }
    } else if (const auto* fraction = std::get_if<const Fraction*>(&cell)) {
        made = (*fraction)->twoDecimals();
    } else if (const auto* elements = std::get_if<const std::vector<tComposition>*>(&cell)) {
        for (const tComposition& element : **elements) {
            if (&element != (*elements)->data()) {
                made.append("; ");
            }
            char digits[16];
            const auto end = std::to_chars(digits, digits + sizeof digits, element.quantity).ptr;
            made.append(element.name).append("=").append(digits, end);
        }
    }
    return made;
}

void RowWriter::writeHeader() {
    switch (format) {
    case OutputFormat::table: {
        std::vector<Cell> names;
        std::ranges::transform(columns, std::back_inserter(names),
                               [](const ColumnState& column) { return Cell(column.name); });
        tableRow(names);
        break;
    }
    case OutputFormat::csv:
        if (byteOrderMark) {
            out.write("\xEF\xBB\xBF");
        }
        for (const ColumnState& column : columns) {
            if (&column != columns.data()) {
                out.put(',');
            }
            out.write(column.name);
        }
        out.write("\r\n");
        break;
    case OutputFormat::jsonl:
        break;
    }
}
