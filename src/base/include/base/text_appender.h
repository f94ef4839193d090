#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

// Appends pieces to a text with one look for room for all the pieces of a
// line: a text's own append tests its room at every piece. The text grows
// by doubling and is cut to what was appended when the appender ends.
class TextAppender {
public:
    // Room for `expected` bytes taken at once.
    TextAppender(std::string& text, std::size_t expected) : text(text), used(text.size()) {
        text.resize(std::max(text.size(), used + expected));
    }
    TextAppender(const TextAppender&) = delete;
    TextAppender& operator=(const TextAppender&) = delete;
    ~TextAppender() { text.resize(used); }

    template <class... Texts> void put(const Texts&... pieces) {
        const std::size_t size = (std::string_view(pieces).size() + ...);
        if (size > text.size() - used) {
            text.resize(std::max(2 * text.size(), used + size));
        }
        (append(std::string_view(pieces)), ...);
    }

private:
    void append(std::string_view piece) {
        std::memcpy(text.data() + used, piece.data(), piece.size());
        used += piece.size();
    }

    std::string& text;
    std::size_t used;
};
