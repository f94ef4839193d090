/*
 * Formats cells as an aligned table, CSV or JSON Lines and gathers the bytes for a descriptor or a
 * string. The table needs two passes: measure settles the width and alignment of the columns, then
 * writeHeader and writeCell place the text. Cells must arrive in column order, since column 0
 * opens a row and endRow closes it. cellText turns a cell into one view, often over the shared
 * scratch string, which the table and CSV methods pad or quote into the buffer's sink. A failed
 * write does not throw: it is kept, and flush reports it.
 */
#include "db_output.h"

#include "db_text.h"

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
    // The longest value, -9223372036854775808, takes 20 characters, so the array has room;
    // to_chars adds no terminator, hence the length taken from `end`.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    write(std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

void OutputBuffer::drain() {
    // A failure is final: later bytes are dropped here, so callers may go on writing without
    // checking each call.
    if (failure != 0) {
        pending.clear();
        return;
    }
    if (memory != nullptr) {
        memory->append(pending);
        pending.clear();
        return;
    }
    // write may take only part of the block, so the loop goes on with the rest: if 600 of 1000
    // bytes are taken, 400 are left.
    std::string_view left = pending;
    while (!left.empty()) {
        const ssize_t count = ::write(fd, left.data(), left.size());
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            failure = errno;
            break;
        }
        left.remove_prefix(static_cast<std::size_t>(count));
    }
    pending.clear();
}

bool OutputBuffer::flush() {
    drain();
    return failure == 0;
}

namespace {

using Json = nlohmann::ordered_json;

// The width counts code points, not bytes: a continuation byte (0x80 to 0xBF) adds nothing, so C3
// A9 makes one column. A control byte counts four, the size of the \xHH that appendShown writes;
// the two must stay in step.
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
        // XOR turns a 0x7F byte into zero, so finding DEL becomes finding a zero byte.
        const std::uint64_t del = block ^ (0x7F * ones);
        // The subtraction sets the high bit of a byte below the bound, and the complement discards
        // bytes that had it already. A borrow can mark a neighbour wrongly, but only when a lower
        // byte is truly below the bound, so the answer for the whole block is exact.
        const bool control =
            (((block - 0x20 * ones) & ~block & highs) != 0) || (((del - ones) & ~del & highs) != 0);
        if (control) {
            return shownTextBytewise(text);
        }
        if ((block & highs) != 0) {
            ascii = false;
            // The shift brings each byte's bit 6 to the place of its bit 7, so the marks left are
            // the bytes 10xxxxxx: C3 A9 leaves one, for A9.
            continuations += static_cast<std::size_t>(std::popcount(block & ~(block << 1) & highs));
        }
    }
    // At most seven bytes remain. With 16 bytes in blocks, 3 continuations and a tail of width 5,
    // the width is 18.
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
            // 0x1B gives the digits 1 and B; the unsigned byte keeps the index from being
            // negative.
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

// Plain text is copied between quotes; the rest goes through the library, which escapes it. The
// result is false only for invalid UTF-8, not for text that merely needed escapes.
bool appendJsonString(std::string& sink, std::string_view text) {
    if (isPlainJson(text)) {
        sink.push_back('"');
        sink.append(text);
        sink.push_back('"');
        return true;
    }
    // The replace handler matters: the default one throws on invalid UTF-8, which would stop the
    // output in the middle of a row.
    sink.append(Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace));
    return isValidUtf8(text);
}

// The names are views, so the text behind them must outlive the writer.
RowWriter::RowWriter(OutputBuffer& out, OutputFormat format, bool byteOrderMark,
                     std::vector<std::string_view> columnNames)
    : out(out), format(format), names(std::move(columnNames)), numeric(names.size(), false),
      measured(names.size(), false), plainAscii(names.size(), true), lastTexts(names.size()) {
    for (const std::string_view name : names) {
        widths.push_back(displayWidth(name));
    }
    if (format == OutputFormat::csv && byteOrderMark) {
        out.write("\xEF\xBB\xBF");
    }
    if (format == OutputFormat::jsonl) {
        for (const std::string_view name : names) {
            // The comma goes before each key but the first: columns a and b give "a": and ,"b": so
            // that jsonCell needs no separator of its own.
            std::string key = jsonKeys.empty() ? "" : ",";
            appendJsonString(key, name);
            key.push_back(':');
            jsonKeys.push_back(std::move(key));
        }
    }
}

RowWriter::~RowWriter() = default;

// Keeps the last measurement of each column by address and length, so that a repeated text is not
// scanned again. The bytes behind an address must therefore stay unchanged while the writer is in
// use.
ShownText RowWriter::shownOnce(std::size_t column, std::string_view text) {
    // A number's digits are in `scratch`, whose bytes change under the same address.
    if (text.data() == scratch.data()) {
        return shownText(text);
    }
    LastText& last = lastTexts[column];
    if (text.data() != last.data || text.size() != last.size) {
        last = {text.data(), text.size(), shownText(text)};
    }
    return last.shown;
}

// The view is either the cell's own text or `scratch`, and the latter holds only until the next
// call. A cell with nothing in it gives an empty text.
std::string_view RowWriter::cellText(const Cell& cell) {
    scratch.clear();
    if (const auto* text = std::get_if<std::string_view>(&cell)) {
        return *text;
    }
    if (const auto* number = std::get_if<std::int64_t>(&cell)) {
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, *number).ptr;
        scratch.assign(digits, end);
    } else if (const auto* items = std::get_if<const std::vector<std::string>*>(&cell)) {
        for (const std::string& item : **items) {
            if (&item != (*items)->data()) {
                scratch.append("; ");
            }
            scratch.append(item);
        }
    } else if (const auto* elements = std::get_if<const std::vector<tComposition>*>(&cell)) {
        for (const tComposition& element : **elements) {
            if (&element != (*elements)->data()) {
                scratch.append("; ");
            }
            char digits[16];
            const auto end = std::to_chars(digits, digits + sizeof digits, element.quantity).ptr;
            // Two elements give a text such as a=5; b=20.
            scratch.append(element.name).append("=").append(digits, end);
        }
    }
    return scratch;
}

void RowWriter::measure(std::size_t column, const Cell& cell) {
    // One integer is enough to align the whole column to the right, heading included.
    if (std::holds_alternative<std::int64_t>(cell)) {
        numeric[column] = true;
    }
    const ShownText shown = shownOnce(column, cellText(cell));
    widths[column] = std::max(widths[column], shown.width);
    measured[column] = true;
    plainAscii[column] = plainAscii[column] && shown.ascii && !shown.hasControl;
}

void RowWriter::writeHeader() {
    std::string& line = out.sink();
    switch (format) {
    case OutputFormat::table:
        for (std::size_t c = 0; c < names.size(); ++c) {
            tableCell(c, names[c], line);
        }
        break;
    case OutputFormat::csv:
        for (std::size_t c = 0; c < names.size(); ++c) {
            if (c > 0) {
                line.push_back(',');
            }
            line.append(names[c]);
        }
        break;
    case OutputFormat::jsonl:
        // The keys are in each row, so there is no header; going on to endRow would write a stray
        // brace.
        return;
    }
    endRow();
}

void RowWriter::writeCell(std::size_t column, const Cell& cell) {
    std::string& line = out.sink();
    switch (format) {
    case OutputFormat::table:
        tableCell(column, cellText(cell), line);
        break;
    case OutputFormat::csv:
        csvCell(column, cell, line);
        break;
    case OutputFormat::jsonl:
        jsonCell(column, cell, line);
        break;
    }
}

void RowWriter::endRow() {
    lineEnd(out.sink());
    out.rowEnded();
}

void RowWriter::lineEnd(std::string& sink) {
    switch (format) {
    case OutputFormat::table:
        sink.push_back('\n');
        break;
    case OutputFormat::csv:
        sink.append("\r\n");
        break;
    case OutputFormat::jsonl:
        sink.append("}\n");
        break;
    }
}

void RowWriter::tableCell(std::size_t column, std::string_view text, std::string& sink) {
    // Every cell of a column measured plain ASCII: its width is its size.
    const ShownText shown = measured[column] && plainAscii[column]
                                ? ShownText{text.size(), false, true}
                                : shownOnce(column, text);
    const std::size_t separator = column > 0 ? 2 : 0;
    // The comparison protects an unsigned subtraction: a text wider than its column gets no
    // padding instead of a huge count.
    std::size_t padding = widths[column] > shown.width ? widths[column] - shown.width : 0;
    if (!numeric[column] && column + 1 == names.size()) {
        padding = 0; // no trailing spaces
    }
    if (shown.hasControl) {
        pad(sink, separator + (numeric[column] ? padding : 0));
        appendShown(sink, text, true);
        pad(sink, numeric[column] ? 0 : padding);
        return;
    }
    // The cell's spaces in one stroke, then its text copied into place.
    const std::size_t start = sink.size();
    // In column 1 of width 6, the number 42 has separator 2 and padding 4: the sink grows by 8 and
    // the digits go at start + 6. Text aligned to the left would go at start + 2.
    sink.resize(start + separator + padding + text.size(), ' ');
    const std::size_t at = start + separator + (numeric[column] ? padding : 0);
    text.copy(sink.data() + at, text.size());
}

void RowWriter::csvCell(std::size_t column, const Cell& cell, std::string& sink) {
    if (column > 0) {
        sink.push_back(',');
    }
    const std::string_view text = cellText(cell);
    // Integers skip the formula guard, which would turn -5 into text.
    if (std::holds_alternative<std::int64_t>(cell)) {
        sink.append(text);
        return;
    }
    const bool guard = looksLikeFormula(text);
    if (!needsQuotes(text)) {
        if (guard) {
            // The apostrophe makes a spreadsheet take the cell as text: =A1 is written '=A1.
            sink.push_back('\'');
        }
        sink.append(text);
        return;
    }
    sink.push_back('"');
    if (guard) {
        sink.push_back('\'');
    }
    // Each piece ends with the quote it found, and a second quote follows: a"b is copied as a",
    // then ", then b, giving "a""b".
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

void RowWriter::jsonText(std::string_view text, std::string& sink) {
    // Counts texts, not bytes: one text with three bad bytes adds one.
    if (!appendJsonString(sink, text)) {
        ++replaced;
    }
}

// The bytes nlohmann/json dumps for an object of these values, written
// directly: an object of a million rows costs a tree of nodes a row otherwise.
void RowWriter::jsonCell(std::size_t column, const Cell& cell, std::string& sink) {
    if (column == 0) {
        sink.push_back('{');
    }
    sink.append(jsonKeys[column]);
    if (const auto* value = std::get_if<std::string_view>(&cell)) {
        // An empty text becomes null, while an empty list stays [].
        if (value->empty()) {
            sink.append("null");
        } else {
            jsonText(*value, sink);
        }
    } else if (std::holds_alternative<std::int64_t>(cell)) {
        sink.append(cellText(cell));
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
            const auto end = std::to_chars(digits, digits + sizeof digits, element.quantity).ptr;
            sink.append(",\"quantity\":").append(digits, end).push_back('}');
        }
        sink.push_back(']');
    } else {
        sink.append("null");
    }
}
