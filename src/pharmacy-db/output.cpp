#include "output.h"

#include "base/write_all.h"
#include "program_name.h"
#include "text.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <unistd.h>

OutputBuffer::OutputBuffer(int descriptor) : fd(descriptor) {}

OutputBuffer::OutputBuffer(std::string& memory) : storage(&memory), used(memory.size()) {}

OutputBuffer::~OutputBuffer() {
    if (fd < 0) {
        storage->resize(used);
    }
}

void OutputBuffer::writeInteger(std::int64_t value) {
    constexpr std::size_t widest = 20; // -9223372036854775808
    char* const at = room(widest);
    commit(std::to_chars(at, at + widest, value).ptr);
}

void OutputBuffer::makeRoom(std::size_t size) {
    if (fd >= 0 && used > 0 && used + size > capacity) {
        drain();
    }
    if (size <= storage->size() - used) {
        return;
    }
    // Grown by doubling, a file's block up to its capacity: a small output
    // touches little memory.
    std::size_t wanted = std::max({used + size, 2 * storage->size(), std::size_t{4096}});
    if (fd >= 0) {
        wanted = std::max(used + size, std::min(wanted, capacity));
    }
    storage->resize(wanted);
}

void OutputBuffer::drain() {
    if (fd < 0) {
        storage->resize(used);
        return;
    }
    if (failure == 0 && !writeAll(fd, std::string_view(storage->data(), used))) {
        failure = errno;
    }
    used = 0;
}

bool OutputBuffer::flush() {
    drain();
    return failure == 0;
}

void OutputBuffer::writeBlock(std::string_view bytes) {
    if (fd < 0) {
        write(bytes);
        return;
    }
    drain();
    if (failure == 0 && !writeAll(fd, bytes)) {
        failure = errno;
    }
}

namespace {

using Json = nlohmann::ordered_json;

// The widest cell of a table: a wider one is cut to one column less and "…".
constexpr std::size_t widestCell = 200;
constexpr std::string_view cutMark = "\xE2\x80\xA6";

// Calls `piece(bytes, width, escaped)` for each piece of `text` as the table
// shows it, while it returns true: a UTF-8 character as it is (one column);
// a control byte (below 0x20, or 0x7F) or a byte that is no part of valid
// UTF-8 as \xHH; a C1 control character (U+0080 to U+009F) as \u00hh.
template <class Piece> void forEachShownPiece(std::string_view text, Piece piece) {
    static constexpr char upper[] = "0123456789ABCDEF";
    static constexpr char lower[] = "0123456789abcdef";
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const std::size_t length = utf8SequenceAt(text, i);
        bool more = true;
        if (byte < 0x20 || byte == 0x7F || length == 0) {
            const char escaped[] = {'\\', 'x', upper[byte >> 4], upper[byte & 0xF]};
            more = piece(std::string_view(escaped, 4), 4, true);
            i += 1;
        } else if (byte == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            const auto second = static_cast<unsigned char>(text[i + 1]);
            const char escaped[] = {'\\', 'u', '0', '0', lower[second >> 4], lower[second & 0xF]};
            more = piece(std::string_view(escaped, 6), 6, true);
            i += 2;
        } else {
            more = piece(text.substr(i, length), 1, false);
            i += length;
        }
        if (!more) {
            return;
        }
    }
}

ShownText shownTextPieceByPiece(std::string_view text) {
    ShownText shown;
    std::size_t fitting = 0; // the width of the pieces within a cut cell
    forEachShownPiece(text, [&](std::string_view bytes, std::size_t width, bool escaped) {
        shown.width += width;
        if (shown.width < widestCell) {
            fitting = shown.width;
        }
        shown.rewritten = shown.rewritten || escaped;
        shown.ascii = shown.ascii && static_cast<unsigned char>(bytes[0]) < 0x80;
        return true;
    });
    if (shown.width > widestCell) {
        shown.width = fitting + 1;
        shown.rewritten = true;
        shown.cut = true;
    }
    return shown;
}

// Plain ASCII texts, the common case, eight bytes at a time: their width is
// their size. Any other goes piece by piece.
ShownText shownText(std::string_view text) {
    constexpr std::uint64_t ones = 0x0101010101010101u;
    constexpr std::uint64_t highs = 0x8080808080808080u;
    if (text.size() > widestCell) {
        return shownTextPieceByPiece(text);
    }
    std::size_t i = 0;
    for (std::uint64_t block = 0; text.size() - i >= sizeof block; i += sizeof block) {
        std::memcpy(&block, text.data() + i, sizeof block);
        const std::uint64_t del = block ^ (0x7F * ones);
        const bool control =
            (((block - 0x20 * ones) & ~block & highs) != 0) || (((del - ones) & ~del & highs) != 0);
        if (control || (block & highs) != 0) {
            return shownTextPieceByPiece(text);
        }
    }
    for (; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte >= 0x7F) {
            return shownTextPieceByPiece(text);
        }
    }
    return {text.size(), false, true, false};
}

std::size_t displayWidth(std::string_view text) {
    return shownText(text).width;
}

// Escapes what would drive the terminal or is no valid UTF-8, and cuts a
// cell that is too wide, as `shown` (from shownText) says.
void appendShown(std::string& sink, std::string_view text, const ShownText& shown) {
    if (!shown.rewritten) {
        sink.append(text);
        return;
    }
    std::size_t width = 0;
    forEachShownPiece(text, [&](std::string_view bytes, std::size_t pieceWidth, bool) {
        if (shown.cut && width + pieceWidth >= widestCell) {
            return false;
        }
        sink.append(bytes);
        width += pieceWidth;
        return true;
    });
    if (shown.cut) {
        sink.append(cutMark);
    }
}

void pad(std::string& sink, std::size_t count) {
    sink.append(count, ' ');
}

// Whether any byte of `block` is `byte`, for a byte that is not 0.
constexpr bool holdsByte(std::uint64_t block, char byte) {
    constexpr std::uint64_t ones = 0x0101010101010101u;
    constexpr std::uint64_t highs = 0x8080808080808080u;
    const std::uint64_t zeroWhereEqual = block ^ (static_cast<unsigned char>(byte) * ones);
    return ((zeroWhereEqual - ones) & ~zeroWhereEqual & highs) != 0;
}

// Whether any byte of `block` needs quotes. Each of them (, " CR LF) is
// below '-': a block with no byte below it, as most are, is told in one test.
constexpr bool holdsQuoted(std::uint64_t block) {
    constexpr std::uint64_t ones = 0x0101010101010101u;
    constexpr std::uint64_t highs = 0x8080808080808080u;
    if (((block - '-' * ones) & ~block & highs) == 0) {
        return false;
    }
    return holdsByte(block, ',') || holdsByte(block, '"') || holdsByte(block, '\r') ||
           holdsByte(block, '\n');
}

// Copies `text` to `at` if none of its bytes needs quotes, and says whether
// it did; a text that needs them may leave some of its bytes there. Eight
// bytes at a time, the last eight overlapping the ones before, each tested
// and stored at once: the texts of a row are short, a test or a call of
// memcpy a text costs most of the row's time.
bool copyUnquoted(char* at, std::string_view text) {
    const char* const from = text.data();
    const std::size_t size = text.size();
    std::uint64_t block = 0;
    if (size >= sizeof block) {
        std::size_t i = 0;
        for (; size - i > 2 * sizeof block; i += sizeof block) {
            std::memcpy(&block, from + i, sizeof block);
            if (holdsQuoted(block)) {
                return false;
            }
            std::memcpy(at + i, &block, sizeof block);
        }
        // The last 9 to 16 bytes (or a text of 8 to 16) as two blocks, which may overlap.
        std::uint64_t tail = 0;
        std::memcpy(&block, from + i, sizeof block);
        std::memcpy(&tail, from + size - sizeof tail, sizeof tail);
        if (holdsQuoted(block) || holdsQuoted(tail)) {
            return false;
        }
        std::memcpy(at + i, &block, sizeof block);
        std::memcpy(at + size - sizeof tail, &tail, sizeof tail);
        return true;
    }
    // Shorter texts in two overlapping halves, or byte by byte.
    if (size >= 4) {
        std::uint32_t head = 0;
        std::uint32_t tail = 0;
        std::memcpy(&head, from, sizeof head);
        std::memcpy(&tail, from + size - sizeof tail, sizeof tail);
        if (holdsQuoted(head | static_cast<std::uint64_t>(tail) << 32)) {
            return false;
        }
        std::memcpy(at, &head, sizeof head);
        std::memcpy(at + size - sizeof tail, &tail, sizeof tail);
        return true;
    }
    if (size == 0) {
        return true;
    }
    const char first = from[0];
    const char middle = from[size / 2];
    const char last = from[size - 1];
    // The block's other bytes are copies of the first: tested as it is.
    block = static_cast<unsigned char>(first) * 0x0101010101010101u;
    block = (block & ~std::uint64_t{0xFFFF00}) |
            static_cast<std::uint64_t>(static_cast<unsigned char>(middle)) << 8 |
            static_cast<std::uint64_t>(static_cast<unsigned char>(last)) << 16;
    if (holdsQuoted(block)) {
        return false;
    }
    at[0] = first;
    at[size / 2] = middle;
    at[size - 1] = last;
    return true;
}

constexpr std::size_t widestNumber = 20; // -9223372036854775808

// Writes `value` in decimal at `at` (with room for widestNumber bytes) and
// returns its end: its digits counted first, then written from the last two
// at a time, inline, where a call of std::to_chars costs more than the few
// digits of a count of boxes.
char* writeNumber(char* at, std::int64_t value) {
    static constexpr char pairs[] = "00010203040506070809101112131415161718192021222324"
                                    "25262728293031323334353637383940414243444546474849"
                                    "50515253545556575859606162636465666768697071727374"
                                    "75767778798081828384858687888990919293949596979899";
    auto rest = static_cast<std::uint64_t>(value);
    if (value < 0) {
        *at++ = '-';
        rest = ~rest + 1;
    }
    std::size_t digits = 1;
    for (std::uint64_t above = rest; above >= 10; above /= 10) {
        ++digits;
    }
    char* const end = at + digits;
    char* digit = end;
    for (; rest >= 100; rest /= 100) {
        const std::size_t pair = 2 * (rest % 100);
        *--digit = pairs[pair + 1];
        *--digit = pairs[pair];
    }
    if (rest >= 10) {
        *--digit = pairs[2 * rest + 1];
        *--digit = pairs[2 * rest];
    } else {
        *--digit = static_cast<char>('0' + rest);
    }
    return end;
}

// Writes a text cell at `at` (with room for twice its bytes and three more):
// after a ' where a spreadsheet would run it, between quotes where it holds
// a comma, a quote or a line break, its quotes doubled. Returns its end.
char* csvText(char* at, std::string_view text) {
    const bool guard = needsFormulaGuard(text);
    if (copyUnquoted(at + (guard ? 1 : 0), text)) {
        if (guard) {
            *at = '\'';
        }
        return at + (guard ? 1 : 0) + text.size();
    }
    *at++ = '"';
    if (guard) {
        *at++ = '\'';
    }
    // memcpy by name, and none of an empty text, which may have no address.
    const auto copy = [&at](std::string_view piece) {
        if (!piece.empty()) {
            std::memcpy(at, piece.data(), piece.size());
            at += piece.size();
        }
    };
    std::size_t from = 0;
    for (std::size_t quote = text.find('"'); quote != std::string_view::npos;
         quote = text.find('"', from)) {
        copy(text.substr(from, quote + 1 - from));
        *at++ = '"';
        from = quote + 1;
    }
    copy(text.substr(from));
    *at++ = '"';
    return at;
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
        return {text.size(), false, true, false};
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
        column.plainAscii = column.plainAscii && cellShown.ascii && !cellShown.rewritten;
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
        shown[c] = column.measured && column.plainAscii
                       ? ShownText{texts[c].size(), false, true, false}
                       : shownOf(column, row[c], texts[c]);
        control = control || shown[c].rewritten;
        length += separator(c) + padding(c) + texts[c].size();
    }
    if (control) {
        std::string& line = scratch;
        line.clear();
        for (std::size_t c = 0; c < columns.size(); ++c) {
            const bool right = columns[c].numeric;
            pad(line, separator(c) + (right ? padding(c) : 0));
            appendShown(line, texts[c], shown[c]);
            pad(line, right ? 0 : padding(c));
        }
        line.push_back('\n');
        out.write(line);
        return;
    }
    // The row's spaces in one stroke, then each text copied into place.
    char* at = out.room(length + 1);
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
    *at++ = '\n';
    out.commit(at);
}

// Each cell written in place, in room taken for the whole row where it
// fits: a byte appended at a time costs a test of the room for every one.
void RowWriter::csvRow(std::span<const Cell> row) {
    // Room for a usual row at once; a cell that may not fit asks for more.
    constexpr std::size_t usualRow = 256;
    char* at = out.room(usualRow);
    char* end = at + out.spare();
    // Held here: the bytes stored through `at` could be any object's, so a
    // count read from the vector would be read again after every store.
    const std::size_t count = columns.size();
    for (std::size_t c = 0; c < count; ++c) {
        const Cell& cell = row[c];
        const auto* number = std::get_if<std::int64_t>(&cell);
        const auto* stored = std::get_if<std::string_view>(&cell);
        const std::string_view text = number != nullptr   ? std::string_view()
                                      : stored != nullptr ? *stored
                                                          : madeText(columns[c], cell);
        // A comma, the cell (a number's widest digits, or a text at most
        // doubled with its quotes and guard), and CR LF after the last.
        const std::size_t most = 1 + (number != nullptr ? widestNumber : 2 * text.size() + 3) + 2;
        if (most > static_cast<std::size_t>(end - at)) {
            out.commit(at);
            at = out.room(most);
            end = at + out.spare();
        }
        if (c > 0) {
            *at++ = ',';
        }
        at = number != nullptr ? writeNumber(at, *number) : csvText(at, text);
    }
    *at++ = '\r';
    *at++ = '\n';
    out.commit(at);
}

void RowWriter::jsonText(std::string_view text) {
    if (isPlainJson(text)) {
        char* at = out.room(text.size() + 2);
        *at++ = '"';
        if (!text.empty()) {
            std::memcpy(at, text.data(), text.size());
        }
        at += text.size();
        *at++ = '"';
        out.commit(at);
        return;
    }
    scratch.clear();
    if (!appendJsonString(scratch, text)) {
        ++replaced;
    }
    out.write(scratch);
}

// The bytes nlohmann/json dumps for an object of these values, written
// directly: an object of a million rows costs a tree of nodes a row otherwise.
void RowWriter::jsonRow(std::span<const Cell> row) {
    out.put('{');
    for (std::size_t c = 0; c < columns.size(); ++c) {
        const Cell& cell = row[c];
        out.write(columns[c].jsonKey);
        if (const auto* value = std::get_if<std::string_view>(&cell)) {
            if (value->empty()) {
                out.write("null");
            } else {
                jsonText(*value);
            }
        } else if (const auto* number = std::get_if<std::int64_t>(&cell)) {
            out.writeInteger(*number);
        } else if (const auto* items = std::get_if<const std::vector<std::string>*>(&cell)) {
            out.put('[');
            for (const std::string& item : **items) {
                if (&item != (*items)->data()) {
                    out.put(',');
                }
                jsonText(item);
            }
            out.put(']');
        } else if (const auto* elements = std::get_if<const std::vector<tComposition>*>(&cell)) {
            out.put('[');
            for (const tComposition& element : **elements) {
                if (&element != (*elements)->data()) {
                    out.put(',');
                }
                out.write("{\"element\":");
                jsonText(element.name);
                out.write(",\"quantity\":");
                out.writeInteger(element.quantity);
                out.put('}');
            }
            out.put(']');
        } else {
            out.write("null");
        }
    }
    out.write("}\n");
}
