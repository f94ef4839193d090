#include "output.h"

#include "base/write_all.h"
#include "text.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <unistd.h>

OutputBuffer::OutputBuffer(int descriptor) : fd(descriptor) {
    pending.reserve(capacity);
}

OutputBuffer::OutputBuffer(std::string& memory) : memory(&memory) {}

void OutputBuffer::writeInteger(std::int64_t value) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    write(std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

void OutputBuffer::drain() {
    if (failure != 0) {
        pending.clear();
        return;
    }
    if (memory != nullptr) {
        memory->append(pending);
        pending.clear();
        return;
    }
    if (!writeAll(fd, pending)) {
        failure = errno;
    }
    pending.clear();
}

bool OutputBuffer::flush() {
    drain();
    return failure == 0;
}

namespace {

using Json = nlohmann::ordered_json;

ShownText shownTextBytewise(std::string_view text) {
    ShownText shown;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            shown.width += 4;
            shown.hasControl = true;
        } else if (byte < 0x80 || byte > 0xBF) {
            ++shown.width;
        }
        shown.ascii = shown.ascii && byte < 0x80;
    }
    return shown;
}

// Eight bytes at a time while they hold no control byte: the width is then
// the bytes less the UTF-8 continuation bytes (10xxxxxx).
ShownText shownText(std::string_view text) {
    constexpr std::uint64_t ones = 0x0101010101010101u;
    constexpr std::uint64_t highs = 0x8080808080808080u;
    std::size_t continuations = 0;
    bool ascii = true;
    std::size_t i = 0;
    for (std::uint64_t block = 0; text.size() - i >= sizeof block; i += sizeof block) {
        std::memcpy(&block, text.data() + i, sizeof block);
        const std::uint64_t del = block ^ (0x7F * ones);
        const bool control =
            (((block - 0x20 * ones) & ~block & highs) != 0) || (((del - ones) & ~del & highs) != 0);
        if (control) {
            return shownTextBytewise(text);
        }
        if ((block & highs) != 0) {
            ascii = false;
            continuations += static_cast<std::size_t>(std::popcount(block & ~(block << 1) & highs));
        }
    }
    const ShownText tail = shownTextBytewise(text.substr(i));
    return {i - continuations + tail.width, tail.hasControl, ascii && tail.ascii};
}

std::size_t displayWidth(std::string_view text) {
    return shownText(text).width;
}

bool isControl(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
}

// A control byte would move the terminal's cursor or worse: the table shows it as \xHH.
void appendShown(std::string& sink, std::string_view text, bool hasControl) {
    static constexpr char hex[] = "0123456789ABCDEF";
    if (!hasControl) {
        sink.append(text);
        return;
    }
    for (const char c : text) {
        if (isControl(c)) {
            const auto byte = static_cast<unsigned char>(c);
            const char escaped[] = {'\\', 'x', hex[byte >> 4], hex[byte & 0xF]};
            sink.append(escaped, 4);
        } else {
            sink.push_back(c);
        }
    }
}

void pad(std::string& sink, std::size_t count) {
    sink.append(count, ' ');
}

// A spreadsheet runs a cell that starts with one of these as a formula.
bool looksLikeFormula(std::string_view text) {
    return !text.empty() && (text[0] == '=' || text[0] == '+' || text[0] == '-' || text[0] == '@' ||
                             text[0] == '\t' || text[0] == '\r');
}

bool needsQuotes(std::string_view text) {
    // One test a byte: find_first_of would search the set for every byte.
    return std::ranges::any_of(
        text, [](char c) { return c == ',' || c == '"' || c == '\r' || c == '\n'; });
}

// A text that nlohmann/json writes as it is, between quotes: valid UTF-8
// with no quote, backslash or byte below 0x20 (DEL and U+2028 are not escaped).
bool isPlainJson(std::string_view text) {
    bool ascii = true;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || c == '"' || c == '\\') {
            return false;
        }
        ascii = ascii && byte < 0x80;
    }
    return ascii || isValidUtf8(text);
}

} // namespace

bool appendJsonString(std::string& sink, std::string_view text) {
    if (isPlainJson(text)) {
        sink.push_back('"');
        sink.append(text);
        sink.push_back('"');
        return true;
    }
    sink.append(Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace));
    return isValidUtf8(text);
}

RowWriter::RowWriter(OutputBuffer& out, OutputFormat format, bool byteOrderMark,
                     std::vector<std::string_view> columnNames)
    : out(out), format(format), columns(columnNames.size()), texts(columnNames.size()),
      shown(columnNames.size()) {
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
    if (format == OutputFormat::csv && byteOrderMark) {
        out.write("\xEF\xBB\xBF");
    }
}

RowWriter::~RowWriter() = default;

// Texts and numbers, nearly every cell, inline; lists joined apart.
inline std::string_view RowWriter::textOf(ColumnState& column, const Cell& cell) {
    if (const auto* text = std::get_if<std::string_view>(&cell)) {
        return *text;
    }
    if (const auto* number = std::get_if<std::int64_t>(&cell)) {
        char* const digits = column.digits.data();
        const auto end = std::to_chars(digits, digits + column.digits.size(), *number).ptr;
        return {digits, static_cast<std::size_t>(end - digits)};
    }
    return madeText(column, cell);
}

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

inline ShownText RowWriter::shownOf(ColumnState& column, const Cell& cell, std::string_view text) {
    if (std::holds_alternative<std::int64_t>(cell)) {
        return {text.size(), false, true};
    }
    // Only a stored text keeps its bytes under its address; a made one changes.
    if (!std::holds_alternative<std::string_view>(cell)) {
        return shownText(text);
    }
    if (text.data() != column.lastData || text.size() != column.lastSize) {
        column.lastData = text.data();
        column.lastSize = text.size();
        column.lastShown = shownText(text);
    }
    return column.lastShown;
}

void RowWriter::measure(std::span<const Cell> row) {
    for (std::size_t c = 0; c < columns.size(); ++c) {
        ColumnState& column = columns[c];
        if (std::holds_alternative<std::int64_t>(row[c])) {
            column.numeric = true;
        }
        const ShownText cellShown = shownOf(column, row[c], textOf(column, row[c]));
        column.width = std::max(column.width, cellShown.width);
        column.measured = true;
        column.plainAscii = column.plainAscii && cellShown.ascii && !cellShown.hasControl;
    }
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
    case OutputFormat::csv: {
        std::string& line = out.sink();
        for (const ColumnState& column : columns) {
            if (&column != columns.data()) {
                line.push_back(',');
            }
            line.append(column.name);
        }
        line.append("\r\n");
        out.rowEnded();
        break;
    }
    case OutputFormat::jsonl:
        break;
    }
}

void RowWriter::write(std::span<const Cell> row) {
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

void RowWriter::tableRow(std::span<const Cell> row) {
    const auto padding = [&](std::size_t c) {
        const ColumnState& column = columns[c];
        if (!column.numeric && c + 1 == columns.size()) {
            return std::size_t{0}; // no trailing spaces
        }
        return column.width > shown[c].width ? column.width - shown[c].width : 0;
    };
    const auto separator = [](std::size_t c) { return c > 0 ? std::size_t{2} : 0; };
    bool control = false;
    std::size_t length = 0;
    for (std::size_t c = 0; c < columns.size(); ++c) {
        ColumnState& column = columns[c];
        texts[c] = textOf(column, row[c]);
        // Every cell of a column measured plain ASCII: its width is its size.
        shown[c] = column.measured && column.plainAscii ? ShownText{texts[c].size(), false, true}
                                                        : shownOf(column, row[c], texts[c]);
        control = control || shown[c].hasControl;
        length += separator(c) + padding(c) + texts[c].size();
    }
    std::string& line = out.sink();
    if (control) {
        for (std::size_t c = 0; c < columns.size(); ++c) {
            const bool right = columns[c].numeric;
            pad(line, separator(c) + (right ? padding(c) : 0));
            appendShown(line, texts[c], shown[c].hasControl);
            pad(line, right ? 0 : padding(c));
        }
        line.push_back('\n');
        out.rowEnded();
        return;
    }
    // The row's spaces in one stroke, then each text copied into place.
    const std::size_t start = line.size();
    line.resize(start + length + 1);
    char* at = line.data() + start;
    // memset and memcpy by name: g++ turns the generic fill and copy into loops a byte at a time.
    std::memset(at, ' ', length);
    for (std::size_t c = 0; c < columns.size(); ++c) {
        const bool right = columns[c].numeric;
        at += separator(c) + (right ? padding(c) : 0);
        if (!texts[c].empty()) {
            std::memcpy(at, texts[c].data(), texts[c].size());
        }
        at += texts[c].size() + (right ? 0 : padding(c));
    }
    *at = '\n';
    out.rowEnded();
}

void RowWriter::csvRow(std::span<const Cell> row) {
    std::string& sink = out.sink();
    for (std::size_t c = 0; c < columns.size(); ++c) {
        if (c > 0) {
            sink.push_back(',');
        }
        const std::string_view text = textOf(columns[c], row[c]);
        if (std::holds_alternative<std::int64_t>(row[c])) {
            sink.append(text);
            continue;
        }
        const bool guard = looksLikeFormula(text);
        if (!needsQuotes(text)) {
            if (guard) {
                sink.push_back('\'');
            }
            sink.append(text);
            continue;
        }
        sink.push_back('"');
        if (guard) {
            sink.push_back('\'');
        }
        std::size_t start = 0;
        for (std::size_t quote = text.find('"'); quote != std::string_view::npos;
             quote = text.find('"', start)) {
            sink.append(text.substr(start, quote + 1 - start));
            sink.push_back('"');
            start = quote + 1;
        }
        sink.append(text.substr(start));
        sink.push_back('"');
    }
    sink.append("\r\n");
    out.rowEnded();
}

void RowWriter::jsonText(std::string_view text, std::string& sink) {
    if (!appendJsonString(sink, text)) {
        ++replaced;
    }
}

// The bytes nlohmann/json dumps for an object of these values, written
// directly: an object of a million rows costs a tree of nodes a row otherwise.
void RowWriter::jsonRow(std::span<const Cell> row) {
    std::string& sink = out.sink();
    sink.push_back('{');
    for (std::size_t c = 0; c < columns.size(); ++c) {
        const Cell& cell = row[c];
        sink.append(columns[c].jsonKey);
        if (const auto* value = std::get_if<std::string_view>(&cell)) {
            if (value->empty()) {
                sink.append("null");
            } else {
                jsonText(*value, sink);
            }
        } else if (std::holds_alternative<std::int64_t>(cell)) {
            sink.append(textOf(columns[c], cell));
        } else if (const auto* items = std::get_if<const std::vector<std::string>*>(&cell)) {
            sink.push_back('[');
            for (const std::string& item : **items) {
                if (&item != (*items)->data()) {
                    sink.push_back(',');
                }
                jsonText(item, sink);
            }
            sink.push_back(']');
        } else if (const auto* elements = std::get_if<const std::vector<tComposition>*>(&cell)) {
            sink.push_back('[');
            for (const tComposition& element : **elements) {
                if (&element != (*elements)->data()) {
                    sink.push_back(',');
                }
                sink.append("{\"element\":");
                jsonText(element.name, sink);
                char digits[16];
                const auto end =
                    std::to_chars(digits, digits + sizeof digits, element.quantity).ptr;
                sink.append(",\"quantity\":").append(digits, end).push_back('}');
            }
            sink.push_back(']');
        } else {
            sink.append("null");
        }
    }
    sink.append("}\n");
    out.rowEnded();
}
