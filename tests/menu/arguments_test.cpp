// The menu program's command line, run as a user runs it: --help and
// --version print on standard output and exit 0, anything else is a usage
// error in one line; without arguments, the menu.
#include "expected_output.h"
#include "run_program.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A lone --help or --version is the only accepted command line. The error names the first argument
// that does not fit: "extra" after --help, but the second option in "--version --help". An empty
// string counts as an argument too, so its message has nothing after the colon but the hint.
TEST(MenuArguments, HelpVersionAndUsageErrors) {
    const std::string hint = " (try 'pharmacy --help')\n";
    const struct {
        std::vector<std::string> arguments;
        std::string out;
        std::string err;
        int status;
    } cases[] = {
        {{"--help"},
         "Usage: pharmacy [--help | --version]\n"
         "Keeps the drug stock of one pharmacy through a numbered menu on standard output\n"
         "and answers typed on standard input; the catalogue is saved in pharmacy.cereal\n"
         "in the working directory. See pharmacy(1).\n",
         "",
         0},
        {{"--version"}, std::string("pharmacy ") + PHARMACY_VERSION + "\n", "", 0},
        {{"-h"}, "", "pharmacy: unexpected argument: -h" + hint, 2},
        {{"pharmacy.cereal"}, "", "pharmacy: unexpected argument: pharmacy.cereal" + hint, 2},
        {{"--help", "extra"}, "", "pharmacy: unexpected argument: extra" + hint, 2},
        {{"--version", "--help"}, "", "pharmacy: unexpected argument: --help" + hint, 2},
        {{""}, "", "pharmacy: unexpected argument: " + hint, 2},
    };
    for (const auto& c : cases) {
        // front() needs every row to hold at least one argument; the run without arguments has its
        // own test.
        SCOPED_TRACE(c.arguments.front());
        TemporaryDirectory folder;
        const ProgramRun run = runCommand(PHARMACY_PROGRAM, c.arguments, folder.path());
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(run.exitStatus, c.status);
    }
}

TEST(MenuArguments, WithoutArgumentsTheMenuRuns) {
    TemporaryDirectory folder;
    // The "n" answers the start question and 11 is the menu choice that ends the run, so the menu
    // is expected exactly once before the closing text.
    const ProgramRun run = runProgram(folder.path(), "n\n11\n");
    EXPECT_EQ(run.out, startQuestion + menu + closing);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exitStatus, 0);
}

} // namespace
