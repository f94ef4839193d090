#pragma once

#include <cstddef>
#include <string_view>

// The length of the well-formed UTF-8 sequence at `at`, or 0 where the bytes
// there begin none (an ASCII byte is a sequence of 1).
std::size_t utf8SequenceAt(std::string_view text, std::size_t at);

// Whether `text` is well-formed UTF-8: no stray continuation byte, no
// overlong form, no surrogate, nothing above U+10FFFF.
bool isValidUtf8(std::string_view text);

// Whether `text` holds a control character: C0 (NUL included), DEL, or C1
// as UTF-8 writes it. A name, a lot id or a note holding none is one line
// of text, shown as it is.
bool holdsControlCharacter(std::string_view text);
