// The table: every text shown as a terminal shows it safely, escaped or
// cut where it must be, in columns that line up.
#include "output.h"

#include "text.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace {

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

} // namespace

std::size_t displayWidth(std::string_view text) {
    return shownText(text).width;
}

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

inline ShownText RowWriter::shownOf(ColumnState& column, const Cell& cell, std::string_view text) {
    if (isNumber(cell)) {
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
        if (isNumber(row[c])) {
            column.numeric = true;
        }
        const ShownText cellShown = shownOf(column, row[c], textOf(column, row[c]));
        column.width = std::max(column.width, cellShown.width);
        column.measured = true;
        column.plainAscii = column.plainAscii && cellShown.ascii && !cellShown.rewritten;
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
