// The command line: its usage errors, help and version, the common options
// wherever they are given, and what stops a command otherwise.
#include "command_line_run.h"
#include "failing_allocation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace {

using CommandLine = CommandLineRun;

// Follows the message of a usage error. The errors about database files further down are compared
// without it.
const std::string hint = "Run 'pharmacy-db --help' for more information.\n";

// The wording depends on where the bad word stands: "--colour" is an unknown option on its own but
// an unexpected argument after "stock". Values are checked beyond their form: 2023/02/29 has the
// right shape but no such day exists, and the twenty nines exceed the largest 64-bit integer,
// about 1.8e19, so they must be rejected and not wrap round.
TEST_F(CommandLine, UsageErrorsEndWithStatus2AndNothingOnStandardOutput) {
    const struct {
        std::vector<std::string> arguments;
        std::string message;
    } cases[] = {
        {{}, "A subcommand is required"},
        {{"list"}, "unknown command: list"},
        {{"--colour"}, "unknown option: --colour"},
        {{"lot", "-x"}, "unknown option: -x"},
        {{"export"}, "A subcommand is required"},
        {{"export", "stock"}, "unknown command: stock"},
        {{"stock", "--colour"}, "The following argument was not expected: --colour"},
        {{"lot"}, "ID is required"},
        {{"stock", "A", "B"}, "The following argument was not expected: B"},
        {{"expiring", "--within", "abc"}, "--within: not a number of days (0 or more): abc"},
        {{"expiring", "--within", "30x"}, "--within: not a number of days (0 or more): 30x"},
        {{"expiring", "--within", "-1"}, "--within: not a number of days (0 or more): -1"},
        {{"expiring", "--within", "99999999999999999999"},
         "--within: not a number of days (0 or more): 99999999999999999999"},
        {{"expiring", "--within"}, "--within: 1 required DAYS missing"},
        {{"check", "--today", "2023/02/29"},
         "--today: not a date in the form yyyy/mm/dd: 2023/02/29"},
        {{"--today", "2025-02-03", "check"},
         "--today: not a date in the form yyyy/mm/dd: 2025-02-03"},
        {{"stock", "--format", "xml"}, "--format: xml not in {table,csv,jsonl}"},
        {{"stock", "--bom"}, "--bom needs --format csv"},
        {{"--bom", "--format", "jsonl", "stock"}, "--bom needs --format csv"},
        {{"--file"}, "--file: 1 required PATH missing"},
    };
    for (const auto& c : cases) {
        const Outcome result = run(c.arguments, false);
        EXPECT_EQ(result.status, 2) << testing::PrintToString(c.arguments);
        EXPECT_EQ(result.out, "") << testing::PrintToString(c.arguments);
        // The whole error text is compared, so a second message or a missing hint fails the row as
        // well.
        EXPECT_EQ(result.err, "pharmacy-db: " + c.message + "\n" + hint)
            << testing::PrintToString(c.arguments);
    }
}

TEST_F(CommandLine, HelpOfTheToolAndOfEachCommandOnStandardOutput) {
    const struct {
        std::vector<std::string> arguments;
        std::string usage;
    } cases[] = {
        {{"--help"}, "Usage: pharmacy-db [OPTIONS] SUBCOMMAND\n"},
        {{"-h"}, "Usage: pharmacy-db [OPTIONS] SUBCOMMAND\n"},
        {{"expiring", "--help"}, "Usage: pharmacy-db expiring [OPTIONS]\n"},
        {{"lot", "-h"}, "Usage: pharmacy-db lot [OPTIONS] ID\n"},
        {{"stock", "--help"}, "Usage: pharmacy-db stock [OPTIONS] [NAME]\n"},
        {{"check", "--help"}, "Usage: pharmacy-db check [OPTIONS]\n"},
        {{"export", "--help"}, "Usage: pharmacy-db export [OPTIONS] SUBCOMMAND\n"},
        {{"export", "lots", "--help"}, "Usage: pharmacy-db export lots [OPTIONS]\n"},
        {{"export", "drugs", "-h"}, "Usage: pharmacy-db export drugs [OPTIONS]\n"},
        // Help is given even with a file that does not exist.
        {{"--file", "missing", "stock", "-h"}, "Usage: pharmacy-db stock [OPTIONS] [NAME]\n"},
    };
    for (const auto& c : cases) {
        const Outcome result = run(c.arguments, false);
        EXPECT_EQ(result.status, 0) << testing::PrintToString(c.arguments);
        EXPECT_EQ(result.err, "");
        // The usage line is looked for inside the output, since the help text holds more than that
        // line. The two checks after it show that a subcommand's help also repeats the common
        // options and the exit statuses.
        EXPECT_NE(result.out.find(c.usage), std::string::npos)
            << testing::PrintToString(c.arguments) << result.out;
        EXPECT_NE(result.out.find("  --file PATH"), std::string::npos);
        EXPECT_NE(result.out.find("Exit status: 0 when something was listed"), std::string::npos);
    }
}

TEST_F(CommandLine, VersionOnStandardOutput) {
    // The first list names its type so that the element type can be deduced; the plain braces
    // after it are then converted to it.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--version"}, {"stock", "--version"}}) {
        const Outcome result = run(arguments, false);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.out, std::string("pharmacy-db ") + PHARMACY_VERSION + "\n");
    }
}

TEST_F(CommandLine, CommonOptionsBeforeOrAfterTheCommandTheLastOneGivenWins) {
    const std::string csv = "drug,lots,boxes,expired_boxes,earliest_expiration,laboratory\r\n"
                            "Aspirin,2,8,0,2025/03/01,Lab A\r\n"
                            "Ibuprofen,0,0,0,,Lab B\r\n";
    const std::string path = database.string();
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--format", "csv", "--file", path, "stock"},
          {"stock", "--format", "csv", "--file", path},
          {"--file", path, "stock", "--format", "csv"},
          {"--format", "jsonl", "--file", "elsewhere", "stock", "--format", "csv", "--file", path},
          {"--file", "elsewhere", "--file", path, "stock", "--format", "jsonl", "--format",
           "csv"}}) {
        // On a day before any lot expires.
        std::vector<std::string> onTheDay{"--today", "2025/01/01"};
        onTheDay.insert(onTheDay.end(), arguments.begin(), arguments.end());
        const Outcome result = run(onTheDay, false);
        EXPECT_EQ(result.status, 0) << testing::PrintToString(arguments) << result.err;
        EXPECT_EQ(result.out, csv) << testing::PrintToString(arguments);
    }
    const Outcome exported = run({"export", "--format", "csv", "lots", "--bom"});
    EXPECT_EQ(exported.out, "\xEF\xBB\xBF"
                            "drug,lot,manufacture,expiration,boxes\r\n"
                            "Aspirin,L1,2023/01/01,2026/06/01,10\r\n"
                            "Aspirin,L2,2023/02/01,2025/03/01,-2\r\n");
}

// For k = 1, 2, ... the k-th allocation of a run fails: a command that cannot
// go on says so in one line and ends with status 2, never taking the memory
// for a database file that cannot be read; once k passes the run's
// allocations, it succeeds.
TEST_F(CommandLine, RunningOutOfMemoryIsToldAsSuchAndEndsWithStatus2) {
    writeFile(folder / "lots.csv", "drug,lot,manufacture,expiration,boxes\r\n"
                                   "Aspirin,L3,2024/01/01,2027/01/01,5\r\n");
    const std::string lots = (folder / "lots.csv").string();
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"stock", "--format", "csv"},
          {"check", "--today", "2025/01/01"},
          {"receive", lots, "--dry-run", "--today", "2025/01/01"},
          {"arrange", "--dry-run"}}) {
        SCOPED_TRACE(testing::PrintToString(arguments));
        for (std::size_t k = 1;; ++k) {
            SCOPED_TRACE("allocation " + std::to_string(k) + " fails");
            std::vector<std::string> given = {"--file", database.string()};
            given.insert(given.end(), arguments.begin(), arguments.end());
            Outcome result;
            std::ostringstream err;
            {
                OutputBuffer buffer(result.out);
                // Armed last: only the run's own allocations fail.
                failing_allocation::failAt(k);
                result.status = runCommandLine(given, buffer, err);
            }
            const bool failedOne = failing_allocation::made() >= k;
            failing_allocation::failAt(0);
            result.err = err.str();
            if (!failedOne) {
                EXPECT_NE(result.status, 2) << result.err;
                break;
            }
            if (result.status != 2) {
                continue; // the allocation that failed was not one the run needed
            }
            EXPECT_EQ(result.err.find("the database file could not be read"), std::string::npos)
                << result.err;
            EXPECT_TRUE(result.err.ends_with("Cannot allocate memory\n") ||
                        result.err.ends_with("(Cannot allocate memory)\n"))
                << result.err;
            EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        }
    }
}

} // namespace
