#include "console_readings.h"

#include "store/drug.h"

#include <algorithm>
#include <iostream>
#include <limits>
#include <stdexcept>

void printLine(std::string_view text) {
    std::cout << text << '\n';
    std::cout.flush();
    if (!std::cout) {
        // Nobody sees the menu any more: the run ends, as at the end of input.
        throw std::runtime_error("pharmacy: standard output cannot be written");
    }
}

namespace {
// A reading that ran out of memory leaves std::cin bad: that is the end of
// input, so that no retry reads again for ever.
bool endIfBad(bool read) {
    if (std::cin.bad()) {
        std::cin.setstate(std::ios::eofbit);
    }
    return read;
}
} // namespace

bool readWord(std::string& word) {
    return endIfBad(static_cast<bool>(std::cin >> word));
}

void recoverFromInvalidEntry() {
    printLine("Invalid enter, write again");
    // Clearing comes first: on a failed stream ignore() would extract nothing, and the same text
    // would fail again.
    std::cin.clear();
    std::cin.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
}

void securisedGet(std::string& word) {
    while (!readWord(word)) {
        // Tested before recovering, because recovery clears the end-of-input state this test
        // relies on.
        if (std::cin.eof()) {
            throw std::runtime_error("Stream has been closed");
        }
        recoverFromInvalidEntry();
    }
}

bool readAnswerLine(std::string& line) {
    std::cin >> std::ws;
    return endIfBad(static_cast<bool>(std::getline(std::cin, line)));
}

bool askAnswerLine(std::string_view prompt, std::string& answer) {
    printLine(prompt);
    return readAnswerLine(answer);
}

bool askAnswerLine(std::string_view prompt, std::string& answer, const CompletionSource& offered) {
    printLine(prompt);
    const CompletionOffered offer(offered);
    return readAnswerLine(answer);
}

bool isClassicSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::int32_t parseInteger(std::string_view text) {
    constexpr std::int64_t highest = std::numeric_limits<std::int32_t>::max();

    std::size_t position = 0;
    while (position < text.size() && isClassicSpace(text[position])) {
        ++position;
    }
    bool negative = false;
    if (position < text.size() && (text[position] == '+' || text[position] == '-')) {
        negative = text[position] == '-';
        ++position;
    }
    // The magnitude saturates just past the 32-bit range, so it never overflows.
    std::int64_t magnitude = 0;
    for (; position < text.size() && text[position] >= '0' && text[position] <= '9'; ++position) {
        // For "-9999999999" the magnitude stops at 2147483648, whose negation is exactly the
        // lowest 32-bit value; a cap of 2147483647 would miss it.
        magnitude = std::min(magnitude * 10 + (text[position] - '0'), highest + 1);
    }
    return clampToInt32(negative ? -magnitude : magnitude);
}

std::int32_t readIntegerAnswer() {
    std::string answer;
    // The result can be ignored: a failed read leaves the fresh text empty, which parses as 0.
    readAnswerLine(answer);
    return parseInteger(answer);
}

std::int32_t askIntegerAnswer(std::string_view prompt) {
    printLine(prompt);
    return readIntegerAnswer();
}

bool readIntegerWord(std::int32_t& number) {
    return endIfBad(static_cast<bool>(std::cin >> number));
}
