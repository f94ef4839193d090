// The listings: what their status tells.
#include "command_line_run.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Listings = CommandLineRun;

TEST_F(Listings, StatusTellsWhetherAnythingWasListed) {
    const struct {
        std::vector<std::string> arguments;
        int status;
        std::string err = "";
    } cases[] = {
        {{"stock"}, 0},
        {{"stock", "Ibuprofen"}, 0},
        // A name is exact: one that differs is refused, and the drugs that
        // find would list for its words are offered.
        {{"stock", "ibuprofen"},
         1,
         "pharmacy-db: no drug named ibuprofen\npharmacy-db: did you mean \"Ibuprofen\"?\n"},
        {{"lot", "L2"}, 0},
        {{"lot", "L3"}, 1},
        {{"expiring", "--today", "2025/01/01"}, 1},
        {{"expiring", "--today", "2025/01/30"}, 0},
        {{"export", "lots"}, 0},
        {{"export", "drugs"}, 0},
    };
    for (const auto& c : cases) {
        const Outcome result = run(c.arguments);
        EXPECT_EQ(result.status, c.status) << testing::PrintToString(c.arguments);
        EXPECT_EQ(result.err, c.err) << testing::PrintToString(c.arguments);
    }
    writeFile(database, layout::encode(layout::Catalogue{}));
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"stock"}, {"export", "lots"}, {"export", "drugs"}}) {
        EXPECT_EQ(run(arguments).status, 1) << testing::PrintToString(arguments);
    }
}

} // namespace
