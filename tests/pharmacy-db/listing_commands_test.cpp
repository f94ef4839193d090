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
    } cases[] = {
        {{"stock"}, 0},
        {{"stock", "Ibuprofen"}, 0},
        {{"stock", "ibuprofen"}, 1},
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
        EXPECT_EQ(result.err, "") << testing::PrintToString(c.arguments);
    }
    writeFile(database, layout::encode(layout::Catalogue{}));
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"stock"}, {"export", "lots"}, {"export", "drugs"}}) {
        EXPECT_EQ(run(arguments).status, 1) << testing::PrintToString(arguments);
    }
}

} // namespace
