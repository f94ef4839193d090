// Tab at the menu program's prompts, at a terminal: the keys are typed into a
// pseudo-terminal, and each answer is checked by what the menu then found
// with it (choice 3 lists the lots of the drug it found by its exact name,
// and each drug here has one lot named after it), beside what the terminal
// showed while the line was edited: the bell, the list of candidates.
#include "expected_output.h"
#include "file_layout.h"
#include "run_program.h"
#include "terminal_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Keys as an xterm sends them.
constexpr std::string_view tab = "\t";
constexpr std::string_view enter = "\r";
constexpr std::string_view left = "\x1b[D";
constexpr std::string_view backspace = "\x7f";
constexpr std::string_view ctrlK = "\x0b";

// The terminal's view of bytes the program writes: each line break as \r\n.
std::string asShown(std::string_view text) {
    std::string shown;
    for (const char c : text) {
        if (c == '\n') {
            shown += '\r';
        }
        shown += c;
    }
    return shown;
}

const std::string startPrompt = asShown(startQuestion);
const std::string choicePrompt = "Please enter your choice here:\r\n";
const std::string drugLotsPrompt = "Please enter the drug name\r\n";
const std::string lotsHeader = "Id -- expiration date -- manufacture date -- lot size\r\n";
const std::string notFound = "This drug name does not exist\r\n";
// The menu as shown, up to its prompt.
const std::string menuBody = asShown(menu).substr(0, asShown(menu).size() - choicePrompt.size());

// A drug with the lots named, or with one lot "of <name>" when none is.
layout::Description drug(const std::string& name, std::vector<std::string> lots = {},
                         const std::string& laboratory = "Lab") {
    layout::Description description;
    description.name = name;
    description.laboratory = {laboratory, "1 Street"};
    if (lots.empty()) {
        lots = {"of " + name};
    }
    for (std::string& id : lots) {
        description.lots.push_back(
            layout::lotOf(description, std::move(id), "2020/01/01", "2030/01/01", 1));
    }
    return description;
}
std::vector<layout::Description> drugs(const std::vector<std::string>& names) {
    std::vector<layout::Description> described;
    std::ranges::transform(names, std::back_inserter(described),
                           [](const std::string& name) { return drug(name); });
    return described;
}

std::ptrdiff_t bells(std::string_view shown) {
    return std::ranges::count(shown, '\a');
}

// What choice 3 prints for a drug found with its one lot named after it.
std::string lotsOf(const std::string& name) {
    return lotsHeader + "of " + name + " -- 2030/01/01 -- 2020/01/01 -- 1\r\n";
}

// Each test has a catalogue in its working folder, loaded at the start.
class TabAtTheMenu : public testing::Test {
protected:
    void SetUp() override {
        if (const std::string missing = pseudoTerminalMissing(); !missing.empty()) {
            GTEST_SKIP() << "no pseudo-terminal (openpty: " << missing << ")";
        }
        std::filesystem::create_directory(folder / "out_of_stock");
    }

    void catalogue(std::vector<layout::Description> described) const {
        writeFile(folder / "pharmacy.cereal",
                  layout::encode(layout::Catalogue{"", std::move(described)}));
    }

    // Choice 3 with `keys` and Enter typed at its prompt: what the terminal
    // showed while the line was edited, and what choice 3 printed.
    struct Lookup {
        std::string shown;
        std::string printed;
    };
    static Lookup lookUp(TerminalRun& run, std::string_view keys) {
        if (!run.answer(choicePrompt, "3") || !run.waitFor(drugLotsPrompt) ||
            !run.waitForEditing()) {
            return {"(no prompt) " + run.output(), ""};
        }
        run.type(keys);
        run.type(enter);
        if (!run.waitFor(choicePrompt)) {
            return {"(no menu) " + run.output(), ""};
        }
        const std::string& passed = run.passedOver();
        const std::size_t printed =
            std::min({passed.find(lotsHeader), passed.find(notFound), passed.size()});
        const std::size_t end =
            passed.ends_with(menuBody) ? passed.size() - menuBody.size() : passed.size();
        return {passed.substr(0, printed), passed.substr(printed, end - std::min(printed, end))};
    }

    static void quit(TerminalRun& run) {
        ASSERT_TRUE(run.waitForEditing());
        run.type("11\r");
        EXPECT_EQ(run.waitForEnd().exitStatus, 0) << run.output();
    }

    TemporaryDirectory folder;
};

struct NameCase {
    const char* name;
    std::vector<std::string> names; // the catalogue's
    std::string keys;               // typed at choice 3's prompt, before Enter
    std::string found;              // the drug choice 3 found, if any
    bool bell;                      // whether the terminal rang
    // At a terminal, standard error's line after a name not found.
    std::string suggested = "";
};
void PrintTo(const NameCase& test, std::ostream* out) {
    *out << test.name;
}

class DrugName : public TabAtTheMenu, public testing::WithParamInterface<NameCase> {};

TEST_P(DrugName, IsCompletedToTheExactNameTheMenuFinds) {
    const NameCase& test = GetParam();
    catalogue(drugs(test.names));
    TerminalRun run(folder.path());
    ASSERT_TRUE(run.answer(startPrompt, "y"));
    const Lookup lookup = lookUp(run, test.keys);

    EXPECT_EQ(lookup.printed, test.found.empty() ? notFound + test.suggested : lotsOf(test.found))
        << lookup.shown;
    EXPECT_EQ(lookup.shown.find('\a') != std::string::npos, test.bell) << lookup.shown;
    quit(run);
}

const std::string paracetamol = "Parac\xc3\xa9tamol";
const std::string ibuprofenGrave = "Ibuprof\xc3\xa8ne";      // è: C3 A8
const std::string ibuprofenCircumflex = "Ibuprof\xc3\xaane"; // ê: C3 AA

INSTANTIATE_TEST_SUITE_P(
    Tab, DrugName,
    testing::Values(
        NameCase{"OneMatch", {paracetamol, ibuprofenGrave}, "par\t", paracetamol, false},
        NameCase{"OneMatchTypedInOtherCaseWithoutAccent",
                 {paracetamol, ibuprofenGrave},
                 "PARACE\t",
                 paracetamol,
                 false},
        NameCase{"SeveralGiveTheirCommonBeginning",
                 {"Amoxicilline", "Amoxicilline Acide Clavulanique", "Aspirine"},
                 "amo\t",
                 "Amoxicilline",
                 false},
        NameCase{"SeveralThenTheRestTyped",
                 {"Ibuprofen", ibuprofenGrave},
                 "ibu\ten",
                 "Ibuprofen",
                 false},
        // "Ibuprof" and half of è or ê: only "Ibuprof" is put in.
        NameCase{"CommonBeginningInsideAMultibyteCharacter",
                 {ibuprofenGrave, ibuprofenCircumflex},
                 "ibu\t\xc3\xaane",
                 ibuprofenCircumflex,
                 false},
        // The one name typed whole in other letters: Tab puts its exact bytes in.
        NameCase{"OneTypedWholeInOtherCase",
                 {"Ibuprofen", paracetamol},
                 "ibuprofen\t",
                 "Ibuprofen",
                 false},
        NameCase{"OneTypedWholeWithoutItsAccent",
                 {ibuprofenGrave, paracetamol},
                 "IBUPROFENE\t",
                 ibuprofenGrave,
                 false},
        NameCase{"NoneRingsTheBell", {paracetamol}, "xyz\t", "", true},
        NameCase{"NamesDifferingOnlyInCaseAndAccentsRingTheBell",
                 {"Ibuprofene", "IBUPROFENE", ibuprofenGrave},
                 "ibuprofene\t",
                 "",
                 true,
                 // Not found, and at a terminal the names its words match.
                 "did you mean \"Ibuprofene\", \"IBUPROFENE\", \"" + ibuprofenGrave + "\"?\r\n"},
        NameCase{"EmptyLineWithOneName", {paracetamol}, "\t", paracetamol, false},
        NameCase{"EmptyLineWithSeveralRingsTheBell",
                 {paracetamol, ibuprofenGrave},
                 "\tpar\t",
                 paracetamol,
                 true},
        NameCase{"BlanksBeforeTheTextStay", {paracetamol}, "  par\t", paracetamol, false},
        // The text after the cursor stays, and the cursor is after the name.
        NameCase{"CursorInTheMiddleOfTheLine",
                 {paracetamol},
                 "parXYZ" + std::string(left) + std::string(left) + std::string(left) + "\t" +
                     std::string(ctrlK),
                 paracetamol,
                 false}),
    [](const auto& info) { return std::string(info.param.name); });

// A Tab right after a Tab that changed nothing lists the candidates under
// the line, one a line, in the order of their folded names, and draws the
// line again; after any other key a Tab rings the bell first.
TEST_F(TabAtTheMenu, SecondTabListsTheCandidatesAndDrawsTheLineAgain) {
    catalogue(drugs({paracetamol, ibuprofenGrave, "Ibuprofen"}));
    TerminalRun run(folder.path());
    const std::string listing = "\r\nIbuprofen\r\n" + ibuprofenGrave + "\r\n";
    ASSERT_TRUE(run.answer(startPrompt, "y"));
    const Lookup lookup =
        lookUp(run, "ibu\t\t\t" + std::string("x") + std::string(backspace) + "\t\ten");

    EXPECT_EQ(lookup.printed, lotsOf("Ibuprofen"));
    const std::string& shown = lookup.shown;
    // ibu, Tab: Ibuprof; Tab: the bell; Tab: the list.
    const std::size_t first = shown.find(listing);
    ASSERT_NE(first, std::string::npos) << shown;
    EXPECT_EQ(bells(std::string_view(shown).substr(0, first)), 1) << shown;
    // The line again under the list; x and Backspace, Tab: the bell; Tab: the list.
    const std::size_t afterFirst = first + listing.size();
    const std::size_t second = shown.find(listing, afterFirst);
    ASSERT_NE(second, std::string::npos) << shown;
    EXPECT_NE(shown.substr(afterFirst, second - afterFirst).find("Ibuprof"), std::string::npos)
        << shown;
    EXPECT_EQ(bells(std::string_view(shown).substr(afterFirst, second - afterFirst)), 1) << shown;
    EXPECT_NE(shown.find("Ibuprof", second + listing.size()), std::string::npos) << shown;
    EXPECT_EQ(shown.find(paracetamol), std::string::npos) << shown;
    quit(run);
}

// Past 100 candidates the second Tab asks first; n lists nothing, y lists
// them all. 100 are listed without a question.
struct ManyCase {
    int count;
    std::string typed; // the candidates' common beginning
    std::string rest;  // what is typed then, to "Drug 1042"
};
void PrintTo(const ManyCase& test, std::ostream* out) {
    *out << test.count;
}
class ManyNames : public TabAtTheMenu, public testing::WithParamInterface<ManyCase> {};

TEST_P(ManyNames, AreListedOnceTheUserSaysSoPastAHundred) {
    const ManyCase& test = GetParam();
    std::vector<std::string> names;
    std::string listing = "\r\n";
    for (int i = 0; i < test.count; ++i) {
        names.push_back("Drug " + std::to_string(1000 + i));
        listing += names.back() + "\r\n";
    }
    catalogue(drugs(names));
    TerminalRun run(folder.path());
    ASSERT_TRUE(run.answer(startPrompt, "y"));
    const std::string question =
        "\r\nDisplay all " + std::to_string(test.count) + " names? (y or n)\r\n";
    const bool asks = test.count > 100;
    const Lookup lookup = lookUp(run, test.typed + (asks ? "\t\tn\ty" : "\t\t") + test.rest);

    EXPECT_EQ(lookup.printed, lotsOf("Drug 1042"));
    const std::size_t listed = lookup.shown.find(listing);
    ASSERT_NE(listed, std::string::npos) << lookup.shown;
    EXPECT_EQ(lookup.shown.find(listing, listed + 1), std::string::npos);
    const std::size_t firstQuestion = lookup.shown.find(question);
    if (asks) {
        // Asked twice: n, then y and the list right after.
        ASSERT_NE(firstQuestion, std::string::npos) << lookup.shown;
        const std::size_t secondQuestion = lookup.shown.find(question, firstQuestion + 1);
        ASSERT_NE(secondQuestion, std::string::npos) << lookup.shown;
        EXPECT_EQ(secondQuestion + question.size(), listed + 2) << lookup.shown;
    } else {
        EXPECT_EQ(firstQuestion, std::string::npos) << lookup.shown;
        EXPECT_EQ(lookup.shown.find("Display all"), std::string::npos) << lookup.shown;
    }
    quit(run);
}

INSTANTIATE_TEST_SUITE_P(Tab, ManyNames,
                         testing::Values(ManyCase{100, "Drug 10", "42"},
                                         ManyCase{101, "Drug 1", "042"}),
                         [](const auto& info) { return std::to_string(info.param.count); });

// Choice 7's lot prompt completes the lots of the drug just named, and only
// those: B-999 is another drug's.
TEST_F(TabAtTheMenu, CompletesTheLotsOfTheDrugJustNamedAtChoiceSeven) {
    catalogue({drug(ibuprofenGrave, {"A-100", "A-200", "B-300"}), drug(paracetamol, {"B-999"})});
    TerminalRun run(folder.path());
    ASSERT_TRUE(run.answer(startPrompt, "y"));
    ASSERT_TRUE(run.answer(choicePrompt, "7"));
    ASSERT_TRUE(run.answer("Please enter drug name\r\n", "ibu\t"));
    ASSERT_TRUE(run.answer("Please enter id lot\r\n", "b\t"));
    const Lookup lookup = lookUp(run, "ibu\t");

    EXPECT_EQ(lookup.printed, lotsHeader + "A-100 -- 2030/01/01 -- 2020/01/01 -- 1\r\n" +
                                  "A-200 -- 2030/01/01 -- 2020/01/01 -- 1\r\n");
    quit(run);
}

// Choice 4 completes the laboratories' names, each once, in whole characters
// ("Laboratoires Th", then é typed).
TEST_F(TabAtTheMenu, CompletesLaboratoryNamesAtChoiceFour) {
    const std::string thea = "Laboratoires Th\xc3\xa9"
                             "a";
    catalogue({drug("Azyter", {}, thea), drug("Biogaran Amoxicilline", {}, "Biogaran"),
               drug("Biogaran Paracetamol", {}, "Biogaran"),
               drug("Sinuspray", {}, "Laboratoires Thissen")});
    TerminalRun run(folder.path());
    ASSERT_TRUE(run.answer(startPrompt, "y"));
    ASSERT_TRUE(run.answer(choicePrompt, "4"));
    ASSERT_TRUE(run.answer("Please enter laboratory name\r\n", "lab\t\xc3\xa9"
                                                               "a"));
    ASSERT_TRUE(run.answer(choicePrompt, "4"));
    ASSERT_TRUE(run.answer("Please enter laboratory name\r\n", "b\t"));
    ASSERT_TRUE(run.waitFor(choicePrompt));
    const std::string listings = run.output();
    quit(run);

    // Each listing shows its drugs by name, on a line of their own.
    const std::size_t second = listings.rfind("Please enter laboratory name");
    EXPECT_NE(listings.find("\r\nAzyter\r\n"), std::string::npos) << listings;
    EXPECT_LT(listings.find("\r\nAzyter\r\n"), second);
    EXPECT_EQ(listings.find("\r\nSinuspray\r\n"), std::string::npos) << listings;
    EXPECT_NE(listings.find("\r\nBiogaran Amoxicilline\r\n", second), std::string::npos);
    EXPECT_NE(listings.find("\r\nBiogaran Paracetamol\r\n", second), std::string::npos);
}

// Where no existing name is asked (the menu's choice, a new lot's id, the
// boxes of a sale), Tab rings the bell and puts nothing in, as it always did.
TEST_F(TabAtTheMenu, RingsTheBellAtEveryOtherPrompt) {
    catalogue(drugs({paracetamol}));
    TerminalRun run(folder.path());
    ASSERT_TRUE(run.answer(startPrompt, "y"));
    ASSERT_TRUE(run.answer(choicePrompt, "\t5"));
    ASSERT_TRUE(run.answer(drugLotsPrompt, "par\t"));
    ASSERT_TRUE(run.answer("Please enter id lot\r\n", "o\t"));
    ASSERT_TRUE(
        run.answer("Please enter the manufacture date, separated by yyyy/mm/dd\r\n", "2020/01/01"));
    ASSERT_TRUE(
        run.answer("Please enter the expiration date, separated by yyyy/mm/dd\r\n", "2030/01/01"));
    ASSERT_TRUE(run.answer("Please enter the lot size\r\n", "2\t"));
    const Lookup lookup = lookUp(run, paracetamol);

    EXPECT_EQ(lookup.printed, lotsOf(paracetamol) + "o -- 2030/01/01 -- 2020/01/01 -- 2\r\n");
    // The choice, the lot's id, its size: three bells; the drug's name: none.
    const std::string& shown = run.output();
    EXPECT_EQ(bells(shown), 3) << shown;
    quit(run);
}

// Piped, a Tab is a byte of the answer like any other: the session's bytes
// are those the menu always printed for it.
TEST(PipedTab, IsAByteOfTheAnswer) {
    TemporaryDirectory folder;
    std::filesystem::create_directory(folder / "out_of_stock");
    writeFile(folder / "pharmacy.cereal",
              layout::encode(layout::Catalogue{
                  "", {drug(ibuprofenGrave, {"A-100", "B-300"}), drug(paracetamol)}}));
    const ProgramRun run =
        runProgram(folder.path(), "y\n3\npar\t\n3\n\t" + paracetamol + "\n7\n" + ibuprofenGrave +
                                      "\nb\t\n7\nibu\t\nA-100\n11\n");

    const std::string drugPrompt = "Please enter the drug name\n";
    const std::string removalPrompts = "Please enter drug name\nPlease enter id lot\n";
    EXPECT_EQ(run.out,
              startQuestion + menu + drugPrompt + "This drug name does not exist\n" + menu +
                  drugPrompt + "Id -- expiration date -- manufacture date -- lot size\n" + "of " +
                  paracetamol + " -- 2030/01/01 -- 2020/01/01 -- 1\n" + menu + removalPrompts +
                  menu + removalPrompts + "This drug doesn't exit\n" + menu + closing);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exitStatus, 0);
}

} // namespace
