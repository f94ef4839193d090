// CSV (RFC 4180): each cell written in place, quoted where it must be and
// guarded where a spreadsheet would run it.
#include "output.h"

#include <cstring>

namespace {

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

} // namespace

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
        if (number != nullptr) {
            at = writeNumber(at, *number);
        } else if (std::holds_alternative<const Fraction*>(cell)) {
            // A number's text, never guarded: "-1.50" is no formula.
            std::memcpy(at, text.data(), text.size());
            at += text.size();
        } else {
            at = csvText(at, text);
        }
    }
    *at++ = '\r';
    *at++ = '\n';
    out.commit(at);
}
