// A text as one word of a POSIX shell: bare where no character is special,
// quoted otherwise; each quoted word, given to the shell, comes back as the
// text itself.
#include "base/shell_word.h"

#include "run_program.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ShellWord, LeavesSafeWordsBareAndQuotesTheRest) {
    const struct {
        std::string text;
        std::string word;
    } cases[] = {
        {"Aspirin", "Aspirin"},
        {"L-2024/01_a.b:c,d+e@f%g=h", "L-2024/01_a.b:c,d+e@f%g=h"},
        {"", "''"},
        {"Vitamin C", "'Vitamin C'"},
        {"it's", "'it'\\''s'"},
        {"'", "''\\'''"},
        {"''", "''\\'''\\'''"},
        {"$HOME", "'$HOME'"},
        {"a*b", "'a*b'"},
        {"~x", "'~x'"},
        {"#1", "'#1'"},
        {"a\"b\\c", "'a\"b\\c'"},
        {"a;b&c|d", "'a;b&c|d'"},
        {"(x)", "'(x)'"},
        {"two\nlines", "'two\nlines'"},
        {"tab\there", "'tab\there'"},
        {"caf\xc3\xa9", "'caf\xc3\xa9'"},
        {"!x", "'!x'"},
        {"`x`", "'`x`'"},
        {std::string("a\0b", 3), std::string("'a\0b'", 5)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shellWord(c.text), c.word) << '"' << c.text << '"';
    }
}

// The shell reads each quoted word back as the text (printf '%s' WORD), for
// every character that can stand in a command line.
TEST(ShellWord, TheShellReadsTheWordBackAsTheText) {
    std::string every;
    for (int c = 1; c < 256; ++c) {
        every += static_cast<char>(c);
    }
    const std::string texts[] = {"Aspirin", "", "it's", "''", "Vitamin C's 'lot' 1", every};
    TemporaryDirectory folder;
    for (const std::string& text : texts) {
        const ProgramRun run =
            runCommand("/bin/sh", {"-c", "printf '%s' " + shellWord(text)}, folder.path());
        EXPECT_EQ(run.exitStatus, 0) << run.err;
        EXPECT_EQ(run.out, text);
    }
}

} // namespace
