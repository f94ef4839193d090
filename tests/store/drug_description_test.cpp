#include "console_capture.h"
#include "expected_output.h"
#include "store/catalogue.h"
#include "store/drug_description.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr std::int32_t int32Max = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t int32Min = std::numeric_limits<std::int32_t>::min();

// Lots and composition elements as (text, number) pairs, readable when a check fails.
using Pairs = std::vector<std::pair<std::string, std::int32_t>>;

Pairs lotsOf(const std::vector<Drug>& lots) {
    Pairs pairs;
    for (const Drug& lot : lots) {
        pairs.emplace_back(lot.getId(), lot.getLotSize());
    }
    return pairs;
}

Pairs elementsOf(const std::vector<tComposition>& composition) {
    Pairs pairs;
    for (const tComposition& element : composition) {
        pairs.emplace_back(element.name, element.quantity);
    }
    return pairs;
}

Drug makeLot(const std::string& id, std::int32_t boxes) {
    Drug lot;
    lot.setName("Aspirin");
    lot.setId(id);
    lot.setLotSize(boxes);
    return lot;
}

Drug_description describedWithLots(const Pairs& lots) {
    Drug_description description;
    for (const auto& [id, boxes] : lots) {
        description.addDrugLot(makeLot(id, boxes));
    }
    return description;
}

// Sells `asked` boxes from a description holding `lots` and checks the lots
// left, the bytes printed and the caller's number afterwards.
void expectSale(const Pairs& lots, std::int32_t asked, const Pairs& lotsAfter,
                const std::string& output, std::int32_t boxesAfter) {
    Drug_description description = describedWithLots(lots);
    ConsoleCapture capture;
    std::int32_t boxes = asked;
    description.sellDrug(boxes);
    EXPECT_EQ(lotsOf(description.getLots()), lotsAfter);
    EXPECT_EQ(capture.output(), output);
    EXPECT_EQ(boxes, boxesAfter);
}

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
    const std::string pass = compositionPassPrompts + quantityPrompt;
    const std::string retry = retryMessage + quantityPrompt;
    const struct {
        const char* label;
        std::string input;
        Pairs elements;
        std::string output;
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
        description.setComposition();
        EXPECT_EQ(elementsOf(description.getComposition()), c.elements);
        EXPECT_EQ(capture.output(), c.output);
        EXPECT_EQ(capture.unread(), c.unread);
    }
}

TEST(CompositionEntry, ANewEntryReplacesTheComposition) {
    ConsoleCapture capture("Iron\n4\nq\nq\n");
    Drug_description description;
    description.setComposition();
    ASSERT_EQ(elementsOf(description.getComposition()), (Pairs{{"Iron", 4}}));
    description.setComposition();
    EXPECT_EQ(elementsOf(description.getComposition()), Pairs{});
}

// Choice 1 enters a description through the catalogue, which calls the entry
// members in its own order; the catalogue is then kept, so that its closing
// line stays out of the captured output.
const Drug_description& enteredThroughCatalogue(Pharmacy& pharmacy) {
    pharmacy.setDrugDescription();
    EXPECT_EQ(pharmacy.getCatalogue().size(), 1u);
    return pharmacy.getCatalogue().at(0);
}

TEST(DescriptionEntry, AsksEveryFieldInTurn) {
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

    EXPECT_EQ(capture.output(), "Enter drug name\nEnter drug form\n" + compositionPassPrompts +
                                    quantityPrompt + compositionPassPrompts + quantityPrompt +
                                    compositionPassPrompts + promptsAfterComposition);
    EXPECT_EQ(capture.unread(), "rest\n");
    EXPECT_EQ(description.getName(), "Aspirin");
    EXPECT_EQ(description.getForm(), "Tablet");
    EXPECT_EQ(elementsOf(description.getComposition()),
              (Pairs{{"Acetylsalicylic acid", 500}, {"mg", 12}}));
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
    EXPECT_EQ(description.getAutorisationNumber(), 0);
    EXPECT_EQ(description.getFirstAutorisation(), "");
    EXPECT_EQ(description.getRenewAutorisation(), "");
}

TEST(DescriptionEntry, AutorisationNumberIsAnIntegerAnswer) {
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

TEST(Sale, TakesBoxesFromTheLotsFrontToBack) {
    const struct {
        std::int32_t asked;
        Pairs lotsAfter;
        std::string output;
        std::int32_t boxesAfter;
    } cases[] = {
        {5, {{"A", 5}, {"B", 20}}, "", -5},
        {10, {{"B", 20}}, "", 0},
        {25, {{"B", 5}}, "", -5},
        {30, {}, "", 0},
        {40, {}, "Out of stock, remains : 10\n", 10},
        {0, {{"A", 10}, {"B", 20}}, "", 0},
        {-3, {{"A", 10}, {"B", 20}}, "", -3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "asked " << c.asked);
        expectSale({{"A", 10}, {"B", 20}}, c.asked, c.lotsAfter, c.output, c.boxesAfter);
    }
}

TEST(Sale, EmptyAndNegativeLotsGiveNothingAndAreRemovedOnlyWhenReached) {
    const struct {
        const char* label;
        Pairs lots;
        std::int32_t asked;
        Pairs lotsAfter;
        std::string output;
        std::int32_t boxesAfter;
    } cases[] = {
        {"empty lot reached", {{"A", 0}, {"B", 5}, {"C", 0}}, 3, {{"B", 2}, {"C", 0}}, "", -2},
        {"empty lot not reached", {{"A", 5}, {"B", 0}}, 5, {{"B", 0}}, "", 0},
        {"negative lot reached", {{"A", -4}, {"B", 10}}, 3, {{"B", 7}}, "", -7},
        {"negative lot not reached", {{"A", 10}, {"B", -4}}, 5, {{"A", 5}, {"B", -4}}, "", -5},
        {"negative lot alone", {{"A", -4}}, 3, {}, "Out of stock, remains : 3\n", 3},
        {"negative lot, then what covers the sale", {{"A", -5}, {"B", 10}}, 4, {{"B", 6}}, "", -6},
        {"negative and empty lots between",
         {{"A", 2}, {"B", -5}, {"C", 0}, {"D", 3}},
         4,
         {{"D", 1}},
         "",
         -1},
        {"only negative and empty lots",
         {{"A", -5}, {"B", 0}, {"C", -1}},
         2,
         {},
         "Out of stock, remains : 2\n",
         2},
        {"nothing asked", {{"A", 0}, {"B", -1}}, 0, {{"A", 0}, {"B", -1}}, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        expectSale(c.lots, c.asked, c.lotsAfter, c.output, c.boxesAfter);
    }
}

// The sale without a word: what it took from each lot it reached, and what
// it could not serve.
TEST(TakeBoxes, ReportsWhatEachReachedLotGaveAndTheShortfall) {
    struct Taking {
        std::string id;
        std::int32_t before;
        std::int32_t taken;
        bool removed;
        bool operator==(const Taking&) const = default;
    };
    const struct {
        const char* label;
        Pairs lots;
        std::int32_t asked;
        Pairs lotsAfter;
        std::vector<Taking> reached;
        std::int32_t remaining;
    } cases[] = {
        {"first lot covers it",
         {{"A", 10}, {"B", 20}},
         4,
         {{"A", 6}, {"B", 20}},
         {{"A", 10, 4, false}},
         -6},
        {"across two lots",
         {{"A", 10}, {"B", 20}},
         25,
         {{"B", 5}},
         {{"A", 10, 10, true}, {"B", 20, 15, false}},
         -5},
        {"exactly everything",
         {{"A", 1}, {"B", 2}},
         3,
         {},
         {{"A", 1, 1, true}, {"B", 2, 2, true}},
         0},
        {"short", {{"A", 1}}, 3, {}, {{"A", 1, 1, true}}, 2},
        {"a negative lot gives nothing and goes",
         {{"A", -5}, {"B", 10}},
         4,
         {{"B", 6}},
         {{"A", -5, 0, true}, {"B", 10, 4, false}},
         -6},
        {"an empty lot gives nothing and goes",
         {{"A", 0}, {"B", 10}},
         10,
         {},
         {{"A", 0, 0, true}, {"B", 10, 10, true}},
         0},
        {"lots behind the sale stay",
         {{"A", 3}, {"B", -5}, {"C", 0}},
         3,
         {{"B", -5}, {"C", 0}},
         {{"A", 3, 3, true}},
         0},
        {"nothing asked", {{"A", -5}, {"B", 10}}, 0, {{"A", -5}, {"B", 10}}, {}, 0},
        {"less than nothing asked", {{"A", 10}}, -2, {{"A", 10}}, {}, -2},
        {"no lots", {}, 3, {}, {}, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Drug_description description = describedWithLots(c.lots);
        ConsoleCapture capture;
        const Sale sale = description.takeBoxes(c.asked);
        std::vector<Taking> reached;
        for (const LotTaken& lot : sale.lots) {
            reached.push_back({lot.id, lot.before, lot.taken, lot.removed});
        }
        EXPECT_EQ(lotsOf(description.getLots()), c.lotsAfter);
        EXPECT_EQ(reached, c.reached);
        EXPECT_EQ(sale.remaining, c.remaining);
        EXPECT_EQ(capture.output(), "");
    }
}

TEST(Sale, WithoutLotsSaysOutOfStockAndKeepsTheNumber) {
    for (const std::int32_t asked : {5, 0, -3}) {
        SCOPED_TRACE(asked);
        Drug_description description;
        ConsoleCapture capture;
        std::int32_t boxes = asked;
        description.sellDrug(boxes);
        EXPECT_EQ(capture.output(), "Out of stock\n");
        EXPECT_EQ(boxes, asked);
        EXPECT_TRUE(description.getLots().empty());
    }
}

TEST(Sale, SellingTheWholeStockThenAgainSaysOutOfStock) {
    Drug_description description = describedWithLots({{"A", 10}, {"B", 20}});
    ConsoleCapture capture;
    std::int32_t boxes = 30;
    description.sellDrug(boxes);
    boxes = 1;
    description.sellDrug(boxes);
    EXPECT_EQ(capture.output(), "Out of stock\n");
    EXPECT_EQ(boxes, 1);
}

TEST(Sale, ArithmeticSaturatesAtThe32BitBounds) {
    const struct {
        Pairs lots;
        std::int32_t asked;
        Pairs lotsAfter;
        std::string output;
        std::int32_t boxesAfter;
    } cases[] = {
        {{{"A", int32Min}, {"B", 5}}, 1, {{"B", 4}}, "", -4},
        {{{"A", int32Min}, {"B", int32Min}},
         int32Max,
         {},
         "Out of stock, remains : 2147483647\n",
         int32Max},
        {{{"A", int32Max}, {"B", int32Min}}, int32Max, {{"B", int32Min}}, "", 0},
        {{{"A", int32Max}, {"B", int32Max}}, int32Max, {{"B", int32Max}}, "", 0},
        {{{"A", 1}, {"B", int32Max}}, int32Max, {{"B", 1}}, "", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "asked " << c.asked);
        expectSale(c.lots, c.asked, c.lotsAfter, c.output, c.boxesAfter);
    }
}

TEST(LotRemoval, RemovesEveryLotOfExactlyThatId) {
    const Pairs mixedCase = {{"Lot1", 1}, {"lot1", 2}, {"Lot1 ", 3}, {"LOT1", 4}};
    const struct {
        const char* label;
        Pairs lots;
        std::string id;
        Pairs lotsAfter;
    } cases[] = {
        {"duplicates, side by side too",
         {{"X", 1}, {"Y", 2}, {"X", 3}, {"X", 4}, {"Z", 5}, {"X", 6}},
         "X",
         {{"Y", 2}, {"Z", 5}}},
        {"case and trailing blank differ",
         mixedCase,
         "Lot1",
         {{"lot1", 2}, {"Lot1 ", 3}, {"LOT1", 4}}},
        {"only the id with the blank", mixedCase, "Lot1 ", {{"Lot1", 1}, {"lot1", 2}, {"LOT1", 4}}},
        {"unknown id", {{"A", 1}, {"B", 2}}, "C", {{"A", 1}, {"B", 2}}},
        {"empty id", {{"", 1}, {"A", 2}}, "", {{"A", 2}}},
        {"the only lot", {{"A", 1}}, "A", {}},
        {"no lots", {}, "A", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Drug_description description = describedWithLots(c.lots);
        ConsoleCapture capture;
        description.removeDrugLot(c.id);
        EXPECT_EQ(lotsOf(description.getLots()), c.lotsAfter);
        EXPECT_EQ(capture.output(), "");
    }
}

TEST(LotAddition, KeepsDuplicateIdsAndPutsTheNewLotLast) {
    Drug_description description;
    Drug lot = makeLot("A", 5);
    description.addDrugLot(lot);
    description.addDrugLot(makeLot("B", 6));
    lot.setLotSize(7);
    description.addDrugLot(lot);
    lot.setLotSize(8);
    EXPECT_EQ(lotsOf(description.getLots()), (Pairs{{"A", 5}, {"B", 6}, {"A", 7}}));
}

TEST(Stock, IsACopyOfTheLots) {
    EXPECT_TRUE(Drug_description().getStock().empty());

    Drug_description description = describedWithLots({{"A", 10}, {"B", 20}});
    std::vector<Drug> stock = description.getStock();
    EXPECT_EQ(lotsOf(stock), lotsOf(description.getLots()));
    stock.front().incrementLotSize(1);
    stock.push_back(makeLot("C", 1));
    EXPECT_EQ(lotsOf(description.getLots()), (Pairs{{"A", 10}, {"B", 20}}));
}

TEST(DescriptionCopy, ACopyKeepsItsOwnLots) {
    const Pairs lots = {{"A", 10}, {"B", 20}};
    Drug_description source = describedWithLots(lots);
    Drug_description copied(source);
    Drug_description assigned;
    assigned = source;

    ConsoleCapture capture;
    std::int32_t boxes = 15;
    copied.sellDrug(boxes);
    assigned.removeDrugLot("B");
    EXPECT_EQ(lotsOf(source.getLots()), lots);

    boxes = 30;
    source.sellDrug(boxes);
    EXPECT_EQ(lotsOf(copied.getLots()), (Pairs{{"B", 15}}));
    EXPECT_EQ(lotsOf(assigned.getLots()), (Pairs{{"A", 10}}));
}

} // namespace
