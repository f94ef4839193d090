// After a drug name the menu does not know: at a terminal, standard error
// offers the names that pharmacy-db find would list for its words; piped
// runs print exactly what they did before.
#include "expected_output.h"
#include "file_layout.h"
#include "run_program.h"
#include "terminal_run.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string asShown(const std::string& text) {
    std::string shown;
    for (const char c : text) {
        if (c == '\n') {
            shown += '\r';
        }
        shown += c;
    }
    return shown;
}

const std::string choicePrompt = "Please enter your choice here:\r\n";
const std::string drugPrompt = "Please enter the drug name\r\n";
const std::string removePrompt = "Please enter a drug name\r\n";
const std::string notFound = "This drug name does not exist\r\n";

layout::Description drug(const std::string& name, const std::string& laboratory = "Lab") {
    layout::Description description;
    description.name = name;
    description.laboratory = {laboratory, "1 Street"};
    return description;
}

// Names sharing a beginning, one holding a comma, one twice, and one found
// only by its laboratory: "amox" matches five descriptions, four names.
layout::Catalogue catalogue() {
    return {"",
            {drug("Amoxicilline"), drug("Amoxicilline"), drug("Amoxicilline, acide clavulanique"),
             drug("Clamoxyl", "Amoxa Lab"), drug("Amoxil"), drug("Aspirine")}};
}

class Suggestions : public testing::Test {
protected:
    void SetUp() override { writeFile(folder / "pharmacy.cereal", layout::encode(catalogue())); }
    TemporaryDirectory folder;
};

TEST_F(Suggestions, FollowTheMenusLineAtATerminal) {
    if (const std::string missing = pseudoTerminalMissing(); !missing.empty()) {
        GTEST_SKIP() << "no pseudo-terminal (openpty: " << missing << ")";
    }
    const struct {
        const char* label;
        std::string choice;
        std::string prompt;
        std::string name;
        std::string printed; // between the answer and the menu
    } cases[] = {
        // Three distinct names at most, by name first, each quoted.
        {"choice 3, several", "3", drugPrompt, "amox",
         notFound + "did you mean \"Amoxicilline\", \"Amoxicilline, acide clavulanique\", "
                    "\"Amoxil\"?\r\n"},
        {"choice 3, by laboratory", "3", drugPrompt, "amoxa",
         notFound + "did you mean \"Clamoxyl\"?\r\n"},
        {"choice 3, none", "3", drugPrompt, "zz", notFound},
        // Choice 6 says nothing of a name no description has; at a terminal,
        // the line alone.
        {"choice 6", "6", removePrompt, "aspirin", "did you mean \"Aspirine\"?\r\n"},
        {"choice 6, none", "6", removePrompt, "zz", ""},
    };
    const std::string menuBody =
        asShown(menu).substr(0, asShown(menu).size() - choicePrompt.size());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TerminalRun run(folder.path());
        ASSERT_TRUE(run.answer(asShown(startQuestion), "y"));
        ASSERT_TRUE(run.answer(choicePrompt, c.choice));
        ASSERT_TRUE(run.answer(c.prompt, c.name));
        // The terminal echoes the answer, then the menu answers.
        ASSERT_TRUE(run.waitFor(c.name + "\r\n"));
        ASSERT_TRUE(run.waitFor(choicePrompt)) << run.output();
        EXPECT_EQ(run.passedOver(), c.printed + menuBody);
        ASSERT_TRUE(run.waitForEditing());
        run.type("11\r");
        EXPECT_EQ(run.waitForEnd().exitStatus, 0) << run.output();
    }
}

// Piped, a name that the line would follow at a terminal prints the same
// bytes as a name that matches nothing, and standard error stays empty.
TEST_F(Suggestions, AreNotGivenToPipedInput) {
    const auto run = [&](const std::string& name) {
        return runProgram(folder.path(), "y\n3\n" + name + "\n6\n" + name + "\n8\n" + name +
                                             "\n1\n5\n" + name + "\n7\n" + name + "\nL\n11\n");
    };
    const ProgramRun near = run("amox");
    const ProgramRun far = run("zzzz");
    EXPECT_EQ(near.err, "");
    EXPECT_EQ(near.out, far.out);
    EXPECT_EQ(near.err, far.err);
    EXPECT_EQ(near.exitStatus, 0);
    EXPECT_EQ(far.exitStatus, 0);
}

} // namespace
