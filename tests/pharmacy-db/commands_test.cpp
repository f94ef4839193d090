#include "commands.h"

#include "failing_allocation.h"
#include "file_layout.h"
#include "run_program.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Outcome {
    std::string out;
    std::string err;
    int status;
};

// A folder with a database file of the shared two-drug catalogue.
class CommandLine : public testing::Test {
protected:
    CommandLine() { writeFile(database, layout::encode(layout::twoDrugs())); }

    Outcome run(std::vector<std::string> arguments, bool withFile = true) {
        if (withFile) {
            arguments.insert(arguments.begin(), {"--file", database.string()});
        }
        std::string out;
        std::ostringstream err;
        OutputBuffer buffer(out);
        const int status = runCommandLine(arguments, buffer, err);
        return {out, err.str(), status};
    }

    TemporaryDirectory folder;
    const std::filesystem::path database = folder / "pharmacy.cereal";
};

const std::string hint = "Run 'pharmacy-db --help' for more information.\n";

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
        EXPECT_NE(result.out.find(c.usage), std::string::npos)
            << testing::PrintToString(c.arguments) << result.out;
        EXPECT_NE(result.out.find("  --file PATH"), std::string::npos);
        EXPECT_NE(result.out.find("Exit status: 0 when something was listed"), std::string::npos);
    }
}

TEST_F(CommandLine, VersionOnStandardOutput) {
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--version"}, {"stock", "--version"}}) {
        const Outcome result = run(arguments, false);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.out, std::string("pharmacy-db ") + PHARMACY_VERSION + "\n");
    }
}

TEST_F(CommandLine, CommonOptionsBeforeOrAfterTheCommandTheLastOneGivenWins) {
    const std::string csv = "drug,lots,boxes,earliest_expiration,laboratory\r\n"
                            "Aspirin,2,8,2025/03/01,Lab A\r\n"
                            "Ibuprofen,0,0,,Lab B\r\n";
    const std::string path = database.string();
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--format", "csv", "--file", path, "stock"},
          {"stock", "--format", "csv", "--file", path},
          {"--file", path, "stock", "--format", "csv"},
          {"--format", "jsonl", "--file", "elsewhere", "stock", "--format", "csv", "--file", path},
          {"--file", "elsewhere", "--file", path, "stock", "--format", "jsonl", "--format",
           "csv"}}) {
        const Outcome result = run(arguments, false);
        EXPECT_EQ(result.status, 0) << testing::PrintToString(arguments) << result.err;
        EXPECT_EQ(result.out, csv) << testing::PrintToString(arguments);
    }
    const Outcome exported = run({"export", "--format", "csv", "lots", "--bom"});
    EXPECT_EQ(exported.out, "\xEF\xBB\xBF"
                            "drug,lot,manufacture,expiration,boxes\r\n"
                            "Aspirin,L1,2023/01/01,2026/06/01,10\r\n"
                            "Aspirin,L2,2023/02/01,2025/03/01,-2\r\n");
}

// Days are decimal whatever their leading zeros: "010" is ten days, not eight.
TEST_F(CommandLine, DaysWithLeadingZerosAreDecimal) {
    // L2 expires on 2025/03/01, ten days after 2025/02/19.
    for (const std::string within : {"10", "010", "0010"}) {
        const Outcome result =
            run({"expiring", "--today", "2025/02/19", "--within", within, "--format", "csv"});
        EXPECT_EQ(result.status, 0) << within << result.err;
        EXPECT_EQ(result.out, "status,days_left,expiration,drug,lot,boxes,laboratory\r\n"
                              "expiring,10,2025/03/01,Aspirin,L2,-2,Lab A\r\n")
            << within;
    }
    for (const std::string within : {"9", "09", "008"}) {
        EXPECT_EQ(run({"expiring", "--today", "2025/02/19", "--within", within}).status, 1)
            << within;
    }
}

TEST_F(CommandLine, StatusTellsWhetherAnythingWasListed) {
    const struct {
        std::vector<std::string> arguments;
        int status;
    } cases[] = {
        {{"stock"}, 0},
        {{"stock", "Ibuprofen"}, 0},
        {{"stock", "ibuprofen"}, 1},
        {{"lot", "L2"}, 0},
        {{"lot", "L3"}, 1},
        {{"expiring", "--today", "2025/01/01"}, 1},
        {{"expiring", "--today", "2025/01/30"}, 0},
        {{"check", "--today", "2025/01/01"}, 1}, // a negative lot
        {{"export", "lots"}, 0},
        {{"export", "drugs"}, 0},
    };
    for (const auto& c : cases) {
        const Outcome result = run(c.arguments);
        EXPECT_EQ(result.status, c.status) << testing::PrintToString(c.arguments);
        EXPECT_EQ(result.err, "") << testing::PrintToString(c.arguments);
    }
    writeFile(database, layout::encode(layout::Catalogue{}));
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"stock"}, {"export", "lots"}, {"export", "drugs"}}) {
        EXPECT_EQ(run(arguments).status, 1) << testing::PrintToString(arguments);
    }
    const Outcome clean = run({"check", "--format", "csv"});
    EXPECT_EQ(clean.status, 0);
    EXPECT_EQ(clean.out, "code,drug,lot,detail\r\n");
}

TEST_F(CommandLine, AFileThatCannotBeReadEndsWithStatus2) {
    const std::string path = database.string();
    const Outcome missing = run({"--file", (folder / "none.cereal").string(), "stock"}, false);
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.err,
              "pharmacy-db: " + (folder / "none.cereal").string() + ": no such database file\n");

    const std::string whole = layout::encode(layout::twoDrugs());
    const struct {
        std::string bytes;
        std::string readError;
    } cases[] = {
        {"", "Failed to read 8 bytes from input stream! Read 0"},
        {"12345", "Failed to read 8 bytes from input stream! Read 5"},
        {whole.substr(0, whole.size() - 3), "Failed to read 8 bytes from input stream! Read 5"},
    };
    const Outcome folderInItsPlace = run({"--file", folder.path().string(), "stock"}, false);
    EXPECT_EQ(folderInItsPlace.status, 2);
    EXPECT_EQ(folderInItsPlace.err, "Failed to read 8 bytes from input stream! Read 0\n"
                                    "pharmacy-db: " +
                                        folder.path().string() +
                                        ": the database file could not be read (not a regular "
                                        "file)\n");
    for (const auto& c : cases) {
        writeFile(database, c.bytes);
        const Outcome damaged = run({"stock"});
        EXPECT_EQ(damaged.status, 2);
        EXPECT_EQ(damaged.out, "");
        EXPECT_EQ(damaged.err, c.readError + "\npharmacy-db: " + path +
                                   ": the database file could not be read\n");
    }
}

TEST_F(CommandLine, WarnsOnceOfTextsThatAreNotUtf8InJsonLines) {
    layout::Catalogue catalogue = layout::twoDrugs();
    catalogue.drugs[0].lots[0].id = "L\xE9";
    catalogue.drugs[1].laboratory.name = "Lab \xFF";
    writeFile(database, layout::encode(catalogue));
    const Outcome result = run({"export", "drugs", "--format", "jsonl"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "pharmacy-db: 1 text not valid UTF-8: the invalid bytes are written as "
                          "U+FFFD\n");
    const Outcome lots = run({"lot", "L\xE9", "--format", "jsonl"});
    EXPECT_EQ(lots.out,
              "{\"drug\":\"Aspirin\",\"lot\":\"L\xEF\xBF\xBD\",\"manufacture\":"
              "\"2023/01/01\",\"expiration\":\"2026/06/01\",\"boxes\":10,\"sale_order\":1,"
              "\"laboratory\":\"Lab A\",\"authorisation\":1234}\n");
    EXPECT_EQ(lots.err, "pharmacy-db: 1 text not valid UTF-8: the invalid bytes are written as "
                        "U+FFFD\n");
    const Outcome csv = run({"lot", "L\xE9", "--format", "csv"});
    EXPECT_EQ(csv.err, "");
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
          {"receive", lots, "--dry-run"},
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
