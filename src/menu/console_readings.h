#pragma once

// Console readings shared by every prompt of the program.

#include "completion.h"

#include <cstdint>
#include <string>
#include <string_view>

// Writes the text and a line break to standard output and flushes it, so the
// text is on the screen before the program waits for an answer.
void printLine(std::string_view text);

// Reads one whitespace-delimited word into `word`; the whitespace that ends it
// stays unread. Returns false, leaving `word` as it was, when nothing could be
// extracted (end of input, or the input was already failed).
bool readWord(std::string& word);

// After a read that failed with input left: prints "Invalid enter, write
// again", clears the failure and discards the rest of that line.
void recoverFromInvalidEntry();

// Reads a word, retrying after a failed read with "Invalid enter, write again"
// and the rest of that line discarded. Throws std::runtime_error("Stream has
// been closed") at the end of input.
void securisedGet(std::string& word);

// Skips whitespace, blank lines included, then reads the rest of the line; the
// line break is consumed and dropped. Returns false, leaving `line` as it was,
// when nothing could be extracted.
bool readAnswerLine(std::string& line);

// A prompt line, then an answer line read into `answer` (kept as it was when
// nothing could be extracted).
bool askAnswerLine(std::string_view prompt, std::string& answer);
// The same at a prompt that asks for an existing text: at a terminal, Tab
// completes the answer from what `offered` lists (completion.h).
bool askAnswerLine(std::string_view prompt, std::string& answer, const CompletionSource& offered);

// The integer at the start of `text`: optional whitespace and sign, then
// decimal digits; 0 when there is none; clamped to the signed 32-bit range.
std::int32_t parseInteger(std::string_view text);

// The white space of the classic locale: space, tab, line break, vertical tab,
// form feed, carriage return.
bool isClassicSpace(char c);

// Reads an answer line into a fresh text and returns its integer.
std::int32_t readIntegerAnswer();

// A prompt line, then an integer answer.
std::int32_t askIntegerAnswer(std::string_view prompt);

// Reads an integer straight from standard input, leaving the rest of the line
// unread. Returns false when no number in the signed 32-bit range was read; the
// input is then failed or ended (see std::istream's operator>>).
bool readIntegerWord(std::int32_t& number);

// The description an operation found by name, or null once the user has been
// told `missing`.
template <class Description>
Description* toldIfMissing(Description* found, std::string_view missing) {
    if (found == nullptr) {
        printLine(missing);
    }
    return found;
}
