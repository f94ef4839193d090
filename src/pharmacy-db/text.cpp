#include "text.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

std::size_t utf8SequenceAt(std::string_view text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80) {
        return 1;
    }
    std::size_t length = 0;
    unsigned char low = 0x80; // the range of the second byte
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;  // no overlong form
        high = lead == 0xED ? 0x9F : 0xBF; // no surrogate
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;  // no overlong form
        high = lead == 0xF4 ? 0x8F : 0xBF; // nothing above U+10FFFF
    } else {
        return 0;
    }
    if (text.size() - i < length || byte(i + 1) < low || byte(i + 1) > high) {
        return 0;
    }
    for (std::size_t k = 2; k < length; ++k) {
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) {
            return 0;
        }
    }
    return length;
}

bool isValidUtf8(std::string_view text) {
    std::size_t i = 0;
    // Most texts are ASCII: eight bytes at a time while no high bit is set.
    for (std::uint64_t block = 0; text.size() - i >= sizeof block; i += sizeof block) {
        std::memcpy(&block, text.data() + i, sizeof block);
        if ((block & 0x8080808080808080u) != 0) {
            break;
        }
    }
    while (i < text.size()) {
        const std::size_t length = utf8SequenceAt(text, i);
        if (length == 0) {
            return false;
        }
        i += length;
    }
    return true;
}

bool holdsControlCharacter(std::string_view text) {
    // C0 and NUL, DEL, and C1 as UTF-8 writes it (C2 80 to C2 9F).
    for (std::size_t k = 0; k < text.size(); ++k) {
        const auto byte = static_cast<unsigned char>(text[k]);
        if (byte < 0x20 || byte == 0x7F ||
            (byte == 0xC2 && k + 1 < text.size() &&
             static_cast<unsigned char>(text[k + 1]) >= 0x80 &&
             static_cast<unsigned char>(text[k + 1]) <= 0x9F)) {
            return true;
        }
    }
    return false;
}
