// The interactive entry of lots and descriptions: the prompts, in order, and
// what each answer becomes.
#include "console_capture.h"
#include "expected_output.h"
#include "pharmacy.h"
#include "store/drug_description.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace {

// The two ends of the quantity range, expected back unchanged in the composition cases. The upper
// one is also what the too large autorisation number 99999999999 becomes.
constexpr std::int32_t int32Max = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t int32Min = std::numeric_limits<std::int32_t>::min();

// The four prompts of one lot, compared as a single text, so their order and the line break after
// each one count as well as the words.
const std::string lotPrompts = "Please enter id lot\n"
                               "Please enter the manufacture date, separated by yyyy/mm/dd\n"
                               "Please enter the expiration date, separated by yyyy/mm/dd\n"
                               "Please enter the lot size\n";

// Lots and composition elements as (text, number) pairs, readable when a check fails.
using Pairs = std::vector<std::pair<std::string, std::int32_t>>;

// Keeps the order of entry and any repeated names, so comparing the result with a Pairs value also
// checks the order in which elements were stored.
Pairs elementsOf(const std::vector<tComposition>& composition) {
    Pairs pairs;
    for (const tComposition& element : composition) {
        pairs.emplace_back(element.name, element.quantity);
    }
    return pairs;
}

// A semicolon ends an item, so nothing is added after a final one: "a;" gives one item, while
// "a;;" gives "a" and an empty item, and ";" alone gives one empty item. Blanks and empty lines
// before the whole answer are skipped, but blanks after a semicolon or at the end of the line stay
// in their item.
TEST(ItemSplit, CutsTheAnswerAtEachSemicolonForBothLists) {
    const struct {
        std::string input;
        std::vector<std::string> items;
    } cases[] = {
        {"oral;rectal\n", {"oral", "rectal"}},
        {"oral\n", {"oral"}},
        {"oral; rectal\n", {"oral", " rectal"}},
        {"a;;b\n", {"a", "", "b"}},
        {"a;\n", {"a"}},
        {"a;;\n", {"a", ""}},
        {";a\n", {"", "a"}},
        {";\n", {""}},
        {"\n   a ; b  \n", {"a ", " b  "}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        {
            // Each list gets its own capture, because the first setter consumes the answer and the
            // output compared must hold that setter's prompt alone.
            ConsoleCapture capture(c.input);
            Drug_description description;
            description.setDrugAdministration();
            EXPECT_EQ(description.getDrugAdministration(), c.items);
            EXPECT_EQ(capture.output(), "Enter drug administration separated by ';'\n");
        }
        {
            ConsoleCapture capture(c.input);
            Drug_description description;
            description.setContraindication();
            EXPECT_EQ(description.getContraindication(), c.items);
            EXPECT_EQ(capture.output(), "Enter drug contraindications separated by ';'\n");
        }
    }
}

TEST(ItemSplit, ANewAnswerReplacesTheItems) {
    // The two setters consume the lines in order, two answers each. The second answer is shorter
    // than the first, so items left over from "a;b;c" or "x;y;z" would show up beside "d" or "w".
    ConsoleCapture capture("a;b;c\nd\nx;y;z\nw\n");
    Drug_description description;
    description.setDrugAdministration();
    description.setDrugAdministration();
    description.setContraindication();
    description.setContraindication();
    EXPECT_EQ(description.getDrugAdministration(), std::vector<std::string>{"d"});
    EXPECT_EQ(description.getContraindication(), std::vector<std::string>{"w"});
}

TEST(CompositionEntry, ReadsElementsUntilQOrEndOfInputAskingBadQuantitiesAgain) {
    // What one element prints when its quantity is accepted at once: the name prompts, then the
    // quantity prompt. A loop that stops at the name prints compositionPassPrompts without the
    // quantity prompt.
    const std::string pass = compositionPassPrompts + quantityPrompt;
    // A refused quantity repeats the quantity prompt but not the name prompts, so the name already
    // typed is kept for the new answer.
    const std::string retry = retryMessage + quantityPrompt;
    const struct {
        const char* label;
        std::string input;
        // An element counts once its quantity has been read. With "Iron", 4, "Zinc" and then the
        // end of input, Iron is stored and Zinc is dropped.
        Pairs elements;
        // The whole output is compared, so it also counts the passes. For "Iron", "5 mg", "7", "q"
        // the blank after 5 is skipped, "mg" becomes the second name with quantity 7, and q ends
        // the third pass: pass + pass + compositionPassPrompts.
        std::string output;
        // Cases that leave this out expect the input to be used up, including the line break after
        // the closing q.
        std::string unread = "";
    } cases[] = {
        {"q at once", "q\nafter\n", {}, compositionPassPrompts, "after\n"},
        {"Q is a name", "Q\n3\nq\n", {{"Q", 3}}, pass + compositionPassPrompts},
        {"q and a blank is a name", "q \n3\nq\n", {{"q ", 3}}, pass + compositionPassPrompts},
        {"names as typed",
         "\n  Iron  sulfate \t\n2\nq\n",
         {{"Iron  sulfate \t", 2}},
         pass + compositionPassPrompts},
        {"rest of the quantity line is the next name",
         "Iron\n5 mg\n7\nq\n",
         {{"Iron", 5}, {"mg", 7}},
         pass + pass + compositionPassPrompts},
        {"rest of the quantity line ends the loop",
         "Iron\n5 q\nafter\n",
         {{"Iron", 5}},
         pass + compositionPassPrompts,
         "after\n"},
        {"quantity after blank lines",
         "Iron\n\n\n  8\nq\n",
         {{"Iron", 8}},
         pass + compositionPassPrompts},
        {"quantities stored exactly",
         "A\n-3\nB\n16777217\nC\n123456789\nD\n2147483647\nE\n-2147483648\nq\n",
         {{"A", -3}, {"B", 16777217}, {"C", 123456789}, {"D", int32Max}, {"E", int32Min}},
         pass + pass + pass + pass + pass + compositionPassPrompts},
        // A bad quantity is asked again.
        {"retry: not a number, rest of its line dropped",
         "Iron\nabc def\n4\nq\n",
         {{"Iron", 4}},
         pass + retry + compositionPassPrompts},
        {"retry: above the range",
         "Iron\n2147483648 x\n4\nq\n",
         {{"Iron", 4}},
         pass + retry + compositionPassPrompts},
        {"retry: below the range",
         "Iron\n-99999999999\n-4\nq\n",
         {{"Iron", -4}},
         pass + retry + compositionPassPrompts},
        {"retry: twice, then a second element",
         "Iron\nabc\n+x\n4\nZinc\n6\nq\n",
         {{"Iron", 4}, {"Zinc", 6}},
         pass + retry + retry + pass + compositionPassPrompts},
        // The end of input ends the loop with the completed elements; each of
        // these cases would run on for ever if the loop missed it.
        {"end of input at the first name", "", {}, compositionPassPrompts},
        {"end of input at a later name",
         "Iron\n4\n  \n",
         {{"Iron", 4}},
         pass + compositionPassPrompts},
        {"end of input at a quantity", "Iron\n4\nZinc\n\n", {{"Iron", 4}}, pass + pass},
        {"end of input at a quantity asked again", "Iron\nabc\n", {}, pass + retry},
        {"end of input in a number", "Iron\n4\nZinc\n-", {{"Iron", 4}}, pass + pass},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ConsoleCapture capture(c.input);
        Drug_description description;
        // Reads names and quantities until a name is exactly "q" or the input ends. The value
        // 16777217 is one more than 2 to the power 24, so a detour through a 32-bit float would
        // turn it into 16777216 and fail the comparison below.
        description.setComposition();
        EXPECT_EQ(elementsOf(description.getComposition()), c.elements);
        EXPECT_EQ(capture.output(), c.output);
        // The line that ends the loop must be taken whole and nothing beyond it, or the next
        // question of a description would receive the wrong answer.
        EXPECT_EQ(capture.unread(), c.unread);
    }
}

TEST(CompositionEntry, ANewEntryReplacesTheComposition) {
    // The first entry takes "Iron", 4 and q; the second gets the last q at once and so must leave
    // an empty composition, not the earlier Iron.
    ConsoleCapture capture("Iron\n4\nq\nq\n");
    Drug_description description;
    description.setComposition();
    // Stops the test here on failure, since the later check for an empty composition would prove
    // nothing if Iron had never been stored.
    ASSERT_EQ(elementsOf(description.getComposition()), (Pairs{{"Iron", 4}}));
    description.setComposition();
    EXPECT_EQ(elementsOf(description.getComposition()), Pairs{});
}

// Choice 1 enters a description through the catalogue, which calls the entry
// members in its own order; the catalogue is then kept, so that its closing
// line stays out of the captured output.
const Drug_description& enteredThroughCatalogue(Pharmacy& pharmacy) {
    pharmacy.setDrugDescription();
    EXPECT_EQ(pharmacy.catalogue().getCatalogue().size(), 1u);
    return pharmacy.catalogue().getCatalogue().at(0);
}

TEST(DescriptionEntry, AsksEveryFieldInTurn) {
    // The answers are chosen to run into each other. "500 mg" gives the quantity 500 and leaves
    // "mg" as the next name, which takes 12 before q ends the loop. "12abc" gives 12 and the rest
    // of that line is dropped, so the next answer is the date.
    ConsoleCapture capture("Aspirin\n"
                           "Tablet\n"
                           "Acetylsalicylic acid\n"
                           "500 mg\n"
                           "12\n"
                           "q\n"
                           "Pain; fever \n"
                           "oral;rectal\n"
                           "ulcer;asthma;\n"
                           "Lab One\n"
                           "1 Main Street\n"
                           "12abc\n"
                           "2001/02/03\n"
                           "someday\n"
                           "rest\n");
    Pharmacy pharmacy;
    const Drug_description& description = enteredThroughCatalogue(pharmacy);

    // Three composition passes are expected: two complete elements, then the one that q ends. The
    // output is read while the pharmacy still exists, so its closing line is not part of it.
    EXPECT_EQ(capture.output(), "Enter drug name\nEnter drug form\n" + compositionPassPrompts +
                                    quantityPrompt + compositionPassPrompts + quantityPrompt +
                                    compositionPassPrompts + promptsAfterComposition);
    EXPECT_EQ(capture.unread(), "rest\n");
    EXPECT_EQ(description.getName(), "Aspirin");
    EXPECT_EQ(description.getForm(), "Tablet");
    EXPECT_EQ(elementsOf(description.getComposition()),
              (Pairs{{"Acetylsalicylic acid", 500}, {"mg", 12}}));
    // Indications are kept as one text: the semicolon does not split them and the final blank
    // stays, unlike the two lists that follow.
    EXPECT_EQ(description.getIndications(), "Pain; fever ");
    EXPECT_EQ(description.getDrugAdministration(), (std::vector<std::string>{"oral", "rectal"}));
    EXPECT_EQ(description.getContraindication(), (std::vector<std::string>{"ulcer", "asthma"}));
    EXPECT_EQ(description.getLaboratory(), tLaboratory("Lab One", "1 Main Street"));
    EXPECT_EQ(description.getAutorisationNumber(), 12);
    EXPECT_EQ(description.getFirstAutorisation(), "2001/02/03");
    EXPECT_EQ(description.getRenewAutorisation(), "someday");
    EXPECT_TRUE(description.getLots().empty());
}

TEST(DescriptionEntry, EndOfInputInTheCompositionLeavesTheLaterAnswersEmpty) {
    // The input stops where Iron's quantity is due. Iron is therefore not stored, and the
    // remaining prompts are still printed, each one finding no answer.
    ConsoleCapture capture("Aspirin\nTablet\nIron\n");
    Pharmacy pharmacy;
    const Drug_description& description = enteredThroughCatalogue(pharmacy);

    EXPECT_EQ(capture.output(), "Enter drug name\nEnter drug form\n" + compositionPassPrompts +
                                    quantityPrompt + promptsAfterComposition);
    EXPECT_EQ(description.getName(), "Aspirin");
    EXPECT_EQ(description.getForm(), "Tablet");
    EXPECT_TRUE(description.getComposition().empty());
    EXPECT_EQ(description.getIndications(), "");
    EXPECT_TRUE(description.getDrugAdministration().empty());
    EXPECT_TRUE(description.getContraindication().empty());
    EXPECT_EQ(description.getLaboratory(), tLaboratory());
    // With no input left the number becomes 0, the same value that an answer without digits gives.
    EXPECT_EQ(description.getAutorisationNumber(), 0);
    EXPECT_EQ(description.getFirstAutorisation(), "");
    EXPECT_EQ(description.getRenewAutorisation(), "");
}

TEST(DescriptionEntry, AutorisationNumberIsAnIntegerAnswer) {
    // Leading digits count and the rest is ignored, text without a number gives 0, and a value
    // above the range becomes the largest 32-bit integer. Unlike a composition quantity, a bad
    // answer is not asked again, so one prompt is expected throughout.
    const struct {
        std::string input;
        std::int32_t number;
    } cases[] = {
        {"12abc\n", 12}, {"abc\n", 0}, {"-7\n", -7}, {"99999999999\n", int32Max}, {"", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        ConsoleCapture capture(c.input);
        Drug_description description;
        description.setAutorisationNumber();
        EXPECT_EQ(description.getAutorisationNumber(), c.number);
        EXPECT_EQ(capture.output(), "Enter autorisation number\n");
    }
}

TEST(DrugEntry, AsksTheFourPromptsAndTakesTheGivenDrugName) {
    // The id loses the blanks before it but keeps those after it, and a carriage return too. Dates
    // are stored as typed, even "soon". "12 boxes" gives 12 and uses up its line, leaving "next"
    // unread.
    const struct {
        std::string input;
        std::string id;
        std::string manufactureDate;
        std::string expirationDate;
        std::int32_t lotSize;
        std::string unread;
    } cases[] = {
        {"L-01\n2024/01/02\n2026/05/06\n12 boxes\nnext\n", "L-01", "2024/01/02", "2026/05/06", 12,
         "next\n"},
        {"\n  L 02  \nsoon\nnot a date\nabc\n", "L 02  ", "soon", "not a date", 0, ""},
        {"L3\r\n2024/01/02\n2026/05/06\n-4\n", "L3\r", "2024/01/02", "2026/05/06", -4, ""},
        // End of input at the lot size, then already at the manufacture date.
        {"L4\n2024\n2025\n", "L4", "2024", "2025", 0, ""},
        {"L5\n", "L5", "", "", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        ConsoleCapture capture(c.input);
        // Constructing a Drug with a name runs the whole dialogue, so the capture has to be in
        // place first. The name comes from the argument and is never asked for.
        const Drug lot("Aspirin 500");
        // The same four prompts are expected in the cases where input ends early: after "L5" the
        // dates stay empty and the lot size is 0.
        EXPECT_EQ(capture.output(), lotPrompts);
        EXPECT_EQ(lot.getName(), "Aspirin 500");
        EXPECT_EQ(lot.getId(), c.id);
        EXPECT_EQ(lot.getManufactureDate(), c.manufactureDate);
        EXPECT_EQ(lot.getExpirationDate(), c.expirationDate);
        EXPECT_EQ(lot.getLotSize(), c.lotSize);
        EXPECT_EQ(capture.unread(), c.unread);
    }
}

} // namespace
