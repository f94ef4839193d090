/*
 * Checks the functions that read answers from std::cin and write lines to std::cout. The reading
 * tests put a ConsoleCapture in place with chosen input, call a reading, then compare its result,
 * the target variable and often the input left unread. The state shared between calls is that of
 * std::cin: after a failed integer word the other readings give up until securisedGet drops the
 * rest of that line and tries the next. End of input is different, since securisedGet then throws.
 */
#include "console_capture.h"
#include "console_readings.h"
#include "expect_error.h"
#include "expected_output.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iostream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Numbers too large or too small are expected to come back as these limits, never wrapped round.
constexpr std::int32_t int32Max = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t int32Min = std::numeric_limits<std::int32_t>::min();

// Leaves the console input failed (not ended) the way a bad number does.
void failInputWithIntegerWord() {
    // Needs a ConsoleCapture already in place whose next word is not a valid 32-bit integer. The
    // ASSERT macros leave only this helper, so a calling test carries on after a failure here.
    std::int32_t number = 0;
    ASSERT_FALSE(readIntegerWord(number));
    ASSERT_TRUE(std::cin.fail());
    ASSERT_FALSE(std::cin.eof());
}

TEST(PrintLine, WritesTheTextThenOneLineBreak) {
    // The text with a nul is built with its length, 3 + 1 + 4 = 8 bytes, because a plain literal
    // would be cut at the nul; the line break makes the output 9.
    const struct {
        std::string text;
        std::string output;
    } cases[] = {
        {"Enter drug name", "Enter drug name\n"},
        {"", "\n"},
        {"  blanks around\t ", "  blanks around\t \n"},
        {std::string("nul\0byte", 8), std::string("nul\0byte\n", 9)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ConsoleCapture capture;
        printLine(c.text);
        EXPECT_EQ(capture.output(), c.output);
    }
}

// Records what the buffer held at each flush, so a missing or early flush shows.
class FlushRecorder : public std::stringbuf {
public:
    // Each entry is the whole content so far, as str() does not empty the buffer.
    std::vector<std::string> flushed;

protected:
    // Returning 0 reports success; -1 would make the flush set badbit on the stream.
    int sync() override {
        flushed.push_back(str());
        return 0;
    }
};

TEST(PrintLine, FlushesAfterTheLineBreak) {
    FlushRecorder recorder;
    // std::cout must get its own buffer back before the recorder is destroyed, or it would keep a
    // dangling pointer.
    std::streambuf* const saved = std::cout.rdbuf(&recorder);
    printLine("Enter drug form");
    std::cout.rdbuf(saved);
    // A single entry that already has the line break proves one flush, after it. A flush before
    // the break would add an entry without it, and no flush would leave the vector empty.
    EXPECT_EQ(recorder.flushed, std::vector<std::string>{"Enter drug form\n"});
}

TEST(ReadWord, TakesOneWordAndLeavesTheBlankThatEndsIt) {
    // Vertical tab, form feed and carriage return end or precede a word just as a space does. A
    // word cut off by the end of input still counts as read.
    const struct {
        std::string input;
        std::string word;
        std::string unread;
    } cases[] = {
        {"y n\n", "y", " n\n"},
        {"\n\n  \tyes\n", "yes", "\n"},
        {"a\vb\n", "a", "\vb\n"},
        {"\r\n\f\t a\rb", "a", "\rb"},
        // Bytes of 128 and above are not white space.
        {"caf\xc3\xa9\xa0x y", "caf\xc3\xa9\xa0x", " y"},
        {"last", "last", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        ConsoleCapture capture(c.input);
        std::string word = "old";
        EXPECT_TRUE(readWord(word));
        EXPECT_EQ(word, c.word);
        EXPECT_EQ(capture.unread(), c.unread);
        EXPECT_EQ(capture.output(), "");
    }
}

TEST(ReadWord, AtEndOfInputKeepsTheTextAndEndsTheInput) {
    // Input of blanks alone behaves like empty input: skipping them reaches the end before any
    // word starts.
    for (const std::string input : {"", " \n\t\n"}) {
        SCOPED_TRACE(input);
        ConsoleCapture capture(input);
        std::string word = "old";
        EXPECT_FALSE(readWord(word));
        EXPECT_EQ(word, "old");
        EXPECT_TRUE(std::cin.eof());
        EXPECT_TRUE(std::cin.fail());
    }
}

TEST(ReadWord, AWordRunningToEndOfInputLeavesNothingForTheNextRead) {
    ConsoleCapture capture("abc");
    std::string word;
    EXPECT_TRUE(readWord(word));
    EXPECT_EQ(word, "abc");
    // Running into the end sets eof but not fail, which is why the first read succeeds and only
    // the second one fails.
    EXPECT_TRUE(std::cin.eof());
    EXPECT_FALSE(readWord(word));
    EXPECT_EQ(word, "abc");
}

TEST(ReadAnswerLine, SkipsBlankLinesAndLeadingBlanksKeepsTheRest) {
    // Blanks are dropped in front but kept behind, and a carriage return is a blank: "Aspirin\r\n"
    // keeps its \r, while a line of only \r is skipped.
    const struct {
        std::string input;
        std::string line;
        std::string unread;
    } cases[] = {
        {"\n\n   Aspirin 500  \n", "Aspirin 500  ", ""},
        {"Aspirin\r\nnext\n", "Aspirin\r", "next\n"},
        {"\t a\tb \t\nnext", "a\tb \t", "next"},
        // A line holding only a carriage return is blank.
        {"\r\n\r\nX\n", "X", ""},
        // Only the first line break is consumed.
        {"a\n\nb\n", "a", "\nb\n"},
        {"last line", "last line", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        ConsoleCapture capture(c.input);
        std::string line = "old";
        EXPECT_TRUE(readAnswerLine(line));
        EXPECT_EQ(line, c.line);
        EXPECT_EQ(capture.unread(), c.unread);
        EXPECT_EQ(capture.output(), "");
    }
}

TEST(ReadAnswerLine, AtEndOfInputKeepsTheText) {
    for (const std::string input : {"", "\n", "  \n\n \t "}) {
        SCOPED_TRACE(input);
        ConsoleCapture capture(input);
        std::string line = "old";
        EXPECT_FALSE(readAnswerLine(line));
        EXPECT_EQ(line, "old");
        EXPECT_EQ(capture.output(), "");
    }
}

TEST(ReadAnswerLine, ALastLineWithoutLineBreakLeavesNothingForTheNextRead) {
    ConsoleCapture capture("only");
    std::string line;
    EXPECT_TRUE(readAnswerLine(line));
    EXPECT_FALSE(readAnswerLine(line));
    EXPECT_EQ(line, "only");
}

TEST(ReadIntegerAnswer, TakesTheIntegerAtTheStartOfTheAnswerLine) {
    // A sign counts only when a digit follows it directly, and reading stops at the first other
    // character, so "1,000" gives 1. Digits are decimal: "010" is 10 and "0x1A" is 0. An answer
    // without a number also gives 0, so the caller cannot tell it from a typed zero.
    const struct {
        std::string input;
        std::int32_t value;
    } cases[] = {
        {"+7\n", 7},
        {"-3\n", -3},
        {"12 boxes\n", 12},
        {"abc\n", 0},
        {"-\n", 0},
        {"+x\n", 0},
        {"- 5\n", 0},
        {"+-5\n", 0},
        {"99999999999\n", int32Max},
        {"-99999999999\n", int32Min},
        {"999999999999999999999999\n", int32Max},
        {"-999999999999999999999999\n", int32Min},
        {"2147483647\n", int32Max},
        {"2147483648\n", int32Max},
        {"-2147483648\n", int32Min},
        {"-2147483649\n", int32Min},
        {"007\n", 7},
        {"010\n", 10},
        {"-0\n", 0},
        {"0x1A\n", 0},
        {"1,000\n", 1},
        {"3.9\n", 3},
        {"\n\n  42\n", 42},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        // The extra line shows that one answer is used up and no more, even when blank lines come
        // before it.
        ConsoleCapture capture(c.input + "next\n");
        EXPECT_EQ(readIntegerAnswer(), c.value);
        // The whole line is used up and the input stays usable.
        EXPECT_EQ(capture.unread(), "next\n");
        // Unlike readIntegerWord, an answer such as "abc" or 99999999999 does not fail the stream,
        // so the next reading works without any recovery.
        EXPECT_TRUE(std::cin.good());
        EXPECT_EQ(capture.output(), "");
    }
}

TEST(ReadIntegerAnswer, AtEndOfInputGivesZero) {
    for (const std::string input : {"", " \n\n"}) {
        SCOPED_TRACE(input);
        ConsoleCapture capture(input);
        EXPECT_EQ(readIntegerAnswer(), 0);
        EXPECT_EQ(capture.output(), "");
    }
}

TEST(ReadIntegerAnswer, AfterALastLineWithoutLineBreakGivesZero) {
    ConsoleCapture capture("17");
    EXPECT_EQ(readIntegerAnswer(), 17);
    // The first call used up the input, so this 0 stands for the end and not for an answer.
    EXPECT_EQ(readIntegerAnswer(), 0);
}

TEST(ReadIntegerWord, ReadsANumberAndLeavesTheRestOfTheLine) {
    // Only the sign and digits are taken: "-12x" gives -12 and leaves the x for the next reading.
    const struct {
        std::string input;
        std::int32_t number;
        std::string unread;
    } cases[] = {
        {"5 mg\n", 5, " mg\n"}, {"\n\n  -12x\n", -12, "x\n"},     {"+7\n", 7, "\n"},
        {"007 \n", 7, " \n"},   {"2147483647\n", int32Max, "\n"}, {"-2147483648\n", int32Min, "\n"},
        {"12", 12, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        ConsoleCapture capture(c.input);
        // No row expects 77, so a target left unwritten would show.
        std::int32_t number = 77;
        EXPECT_TRUE(readIntegerWord(number));
        EXPECT_EQ(number, c.number);
        EXPECT_EQ(capture.unread(), c.unread);
    }
}

TEST(ReadIntegerWord, FailsTheInputOnANonNumberOrAnOutOfRangeNumber) {
    // The target is overwritten even though the reading fails, with 0 or the nearer limit, so the
    // result must be checked before the number is used. Out-of-range digits are used up, leaving "
    // rest", whereas "abc def" stays unread in full.
    const struct {
        std::string input;
        std::int32_t number;
        std::string unread;
    } cases[] = {
        {"abc def\n", 0, "abc def\n"},
        {"2147483648\n", int32Max, "\n"},
        {"99999999999 rest\n", int32Max, " rest\n"},
        {"-2147483649\n", int32Min, "\n"},
        {"-99999999999\n", int32Min, "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        ConsoleCapture capture(c.input);
        std::int32_t number = 77;
        EXPECT_FALSE(readIntegerWord(number));
        EXPECT_EQ(number, c.number);
        EXPECT_TRUE(std::cin.fail());
        // With eof clear, a bad number can be told from the end of input; securisedGet retries
        // after the first and throws after the second.
        EXPECT_FALSE(std::cin.eof());
        EXPECT_EQ(capture.unread(), c.unread);
    }
}

TEST(ReadIntegerWord, AtEndOfInputKeepsTheNumber) {
    for (const std::string input : {"", "  \n\n"}) {
        SCOPED_TRACE(input);
        ConsoleCapture capture(input);
        std::int32_t number = 77;
        EXPECT_FALSE(readIntegerWord(number));
        // At the end there is nothing to convert, so the target keeps its value, whereas a word
        // such as "abc" would set it to 0.
        EXPECT_EQ(number, 77);
        EXPECT_TRUE(std::cin.eof());
    }
}

TEST(ReadIntegerWord, TheAnswerLineAfterFiveMgIsMg) {
    ConsoleCapture capture("5 mg\n");
    std::int32_t number = 0;
    ASSERT_TRUE(readIntegerWord(number));
    EXPECT_EQ(number, 5);
    std::string line;
    // The integer left " mg\n" unread, and the line reading skips the leading blank. What follows
    // a number on its line thus becomes the next answer.
    EXPECT_TRUE(readAnswerLine(line));
    EXPECT_EQ(line, "mg");
}

// Once an integer word has failed, nothing but securisedGet reads anything.
TEST(FailedInput, EveryReadingButSecurisedGetLeavesItsTargetAsItWas) {
    ConsoleCapture capture("abc\nline\n");
    failInputWithIntegerWord();
    std::string word = "old word";
    EXPECT_FALSE(readWord(word));
    EXPECT_EQ(word, "old word");
    std::string line = "old line";
    EXPECT_FALSE(readAnswerLine(line));
    EXPECT_EQ(line, "old line");
    std::int32_t number = 77;
    EXPECT_FALSE(readIntegerWord(number));
    EXPECT_EQ(number, 77);
    // With no target to preserve, this reading reports the failed input as 0, the same as at the
    // end of input.
    EXPECT_EQ(readIntegerAnswer(), 0);
    EXPECT_EQ(capture.unread(), "abc\nline\n");
    EXPECT_EQ(capture.output(), "");
}

TEST(SecurisedGet, AtEndOfInputRaisesStreamHasBeenClosedWithoutRetry) {
    for (const std::string input : {"", "\n  \n\t"}) {
        SCOPED_TRACE(input);
        ConsoleCapture capture(input);
        std::string word = "old";
        EXPECT_THROW_MSG(securisedGet(word), std::runtime_error, "Stream has been closed");
        // Empty output means the retry message was not printed before the throw.
        EXPECT_EQ(capture.output(), "");
    }
}

TEST(SecurisedGet, AfterAWordThatRanToEndOfInputRaisesWithoutRetry) {
    ConsoleCapture capture("7");
    std::string word;
    // Reading "7" succeeds but sets eof, and that alone is enough for the next call to throw.
    ASSERT_TRUE(readWord(word));
    EXPECT_THROW_MSG(securisedGet(word), std::runtime_error, "Stream has been closed");
    EXPECT_EQ(capture.output(), "");
}

TEST(SecurisedGet, SkipsBlankLinesToTheWord) {
    ConsoleCapture capture("\n 4\n");
    std::string word = "old";
    EXPECT_NO_THROW(securisedGet(word));
    EXPECT_EQ(word, "4");
    EXPECT_EQ(capture.unread(), "\n");
    EXPECT_EQ(capture.output(), "");
}

TEST(SecurisedGet, AfterAFailedIntegerWordRetriesOnTheNextLine) {
    // The rest of the failed line is dropped before the retry: "abc def" loses both words and
    // "next" is taken. In the last row the digits are already gone, so " x" is what gets dropped.
    const struct {
        std::string input;
        std::string word;
        std::string unread;
    } cases[] = {
        {"abc def\nnext word\n", "next", " word\n"},
        {"abc\n\n  x\n", "x", "\n"},
        {"99999999999 x\nok\n", "ok", "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        ConsoleCapture capture(c.input);
        failInputWithIntegerWord();
        std::string word = "old";
        EXPECT_NO_THROW(securisedGet(word));
        EXPECT_EQ(word, c.word);
        EXPECT_EQ(capture.output(), retryMessage);
        EXPECT_EQ(capture.unread(), c.unread);
        // The failure flag has been cleared, so ordinary readings work again after the retry.
        EXPECT_TRUE(std::cin.good());
    }
}

TEST(SecurisedGet, AfterAFailedIntegerWordOnTheLastLineRetriesOnceThenRaises) {
    // Without a line break the failure still leaves eof clear, so it is first treated as a bad
    // number and the message is printed. Dropping the line then uses up the input, and the second
    // try throws.
    ConsoleCapture capture("abc");
    failInputWithIntegerWord();
    std::string word;
    EXPECT_THROW_MSG(securisedGet(word), std::runtime_error, "Stream has been closed");
    EXPECT_EQ(capture.output(), retryMessage);
}

} // namespace
