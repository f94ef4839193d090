// The menu loop in process: every choice from 0 to 11 reaches its operation,
// and the run ends with the right status.
#include "console_capture.h"
#include "expected_output.h"
#include "file_layout.h"
#include "menu.h"
#include "run_program.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// Runs the test in a folder of its own, with standard error captured too.
class RunPharmacy : public testing::Test {
protected:
    void SetUp() override {
        previous = fs::current_path();
        fs::create_directory(work / "out_of_stock");
        fs::current_path(work.path());
        savedErr = std::cerr.rdbuf(err.rdbuf());
    }
    void TearDown() override {
        std::cerr.rdbuf(savedErr);
        fs::current_path(previous);
    }

    TemporaryDirectory work;
    fs::path previous;
    std::ostringstream err;
    std::streambuf* savedErr = nullptr;
};

TEST_F(RunPharmacy, EveryChoiceReachesItsOperation) {
    const struct {
        const char* choice;
        std::string answers;
        std::string shown; // between the menu of the choice and what follows
        bool endsLoop;
        bool saves;
    } cases[] = {
        {"0", "", descriptionHeader + "\n\n", false, false},
        // Input ends inside the entry: every prompt still comes once.
        {"1", "Aspirin\n",
         "Enter drug name\nEnter drug form\n" + compositionPassPrompts + promptsAfterComposition,
         false, false},
        {"2", "", "Drug name -- expiration date -- manufacture date -- lot size -- id\n \n\n",
         false, false},
        {"3", "Aspirin\n", "Please enter the drug name\nThis drug name does not exist\n", false,
         false},
        {"4", "Lab\n", "Please enter laboratory name\n" + descriptionHeader, false, false},
        {"5", "Aspirin\n",
         "Please enter the drug name\nThis Drug has never set before, please set it before\n",
         false, false},
        {"6", "Aspirin\n", "Please enter a drug name\n", false, false},
        {"7", "Aspirin\nL1\n",
         "Please enter drug name\nPlease enter id lot\nThis drug doesn't exit\n", false, false},
        {"8", "Aspirin\n3\n",
         "Please enter a drug name\nHow many boxes do you want to sell, shoudl be an "
         "integer\nThis drug name has never been set up\n",
         false, false},
        {"9", "", "", false, true},
        {"10", "", reportWritten, true, true},
        {"11", "", "", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("choice ") + c.choice);
        fs::remove(work / "pharmacy.cereal");
        for (const auto& report : fs::directory_iterator(work / "out_of_stock")) {
            fs::remove(report.path());
        }
        err.str("");

        ConsoleCapture console(std::string("n\n") + c.choice + "\n" + c.answers);
        const int status = runPharmacy();

        // Without choice 10 or 11 the input ends at the next menu.
        const std::string end = c.endsLoop ? "" : menu;
        EXPECT_EQ(console.output(), startQuestion + menu + c.shown + end + closing);
        EXPECT_EQ(err.str(), c.endsLoop ? "" : streamClosed);
        EXPECT_EQ(status, c.endsLoop ? 0 : 1);
        EXPECT_EQ(fs::exists(work / "pharmacy.cereal"), c.saves);
        if (c.saves) {
            EXPECT_EQ(readFile(work / "pharmacy.cereal"), layout::encode(layout::Catalogue{}));
        }
        const bool reported = !fs::is_empty(work / "out_of_stock");
        EXPECT_EQ(reported, std::string(c.choice) == "10");
    }
}

} // namespace
