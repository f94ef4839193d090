#pragma once

// A text as one word of a POSIX shell command, for a command that a program
// prints for its user to run.

#include <algorithm>
#include <string>
#include <string_view>

// `text` bare when it is a word of only characters that no shell reads
// specially ([A-Za-z0-9_./:,+@%=-]); otherwise, the empty word too, in single
// quotes, each ' in it written '\'' (quote, escaped quote, quote).
inline std::string shellWord(std::string_view text) {
    const auto bare = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               std::string_view("_./:,+@%=-").find(c) != std::string_view::npos;
    };
    if (!text.empty() && std::ranges::all_of(text, bare)) {
        return std::string(text);
    }
    std::string quoted = "'";
    for (const char c : text) {
        quoted += c == '\'' ? std::string_view("'\\''") : std::string_view(&c, 1);
    }
    return quoted += '\'';
}
