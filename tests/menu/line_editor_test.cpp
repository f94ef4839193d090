// The built program at a terminal: a pseudo-terminal with a window size
// stands for the person's terminal, the test types keys into it as they would
// and reads what the program writes back, waiting for each prompt and for the
// line editor before it types (every wait has a deadline). The answers are
// checked where they end up (the saved database file, the dialogue that
// follows), and the terminal's modes are checked after every way out.
#include "expected_output.h"
#include "file_layout.h"
#include "run_program.h"
#include "terminal_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <ostream>
#include <poll.h>
#include <pty.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <utmp.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Keys as an xterm sends them.
constexpr std::string_view enter = "\r";
constexpr std::string_view left = "\x1b[D";
constexpr std::string_view right = "\x1b[C";
constexpr std::string_view up = "\x1b[A";
constexpr std::string_view down = "\x1b[B";
constexpr std::string_view home = "\x1b[H";
constexpr std::string_view end = "\x1b[F";
constexpr std::string_view deleteKey = "\x1b[3~";
constexpr std::string_view backspace = "\x7f";
constexpr std::string_view ctrlA = "\x01";
constexpr std::string_view ctrlC = "\x03";
constexpr std::string_view ctrlD = "\x04";
constexpr std::string_view ctrlE = "\x05";
constexpr std::string_view ctrlK = "\x0b";
constexpr std::string_view ctrlR = "\x12";
constexpr std::string_view ctrlU = "\x15";
constexpr std::string_view ctrlZ = "\x1a";
constexpr std::string_view ctrlBackslash = "\x1c";

std::string repeated(std::string_view key, int times) {
    std::string keys;
    for (int i = 0; i < times; ++i) {
        keys += key;
    }
    return keys;
}

// The prompts as the terminal shows them (its output turns \n into \r\n).
const std::string startPrompt = startQuestion.substr(0, startQuestion.size() - 1) + "\r\n";
const std::string choicePrompt = "Please enter your choice here:\r\n";
const std::vector<std::string> drugPrompts = {
    "Enter drug name\r\n",
    "Enter drug form\r\n",
    "Enter composition element :\r\n",
    "Enter drug indications\r\n",
    "Enter drug administration separated by ';'\r\n",
    "Enter drug contraindications separated by ';'\r\n",
    "Enter laboratory name\r\n",
    "Enter laboratory address\r\n",
    "Enter autorisation number\r\n",
    "Please enter first autorisation date yyyy/mm/dd (example : 0010/01/01)\r\n",
    "Please enter renew autorisation date yyyy/mm/dd (example : 0010/01/01)\r\n"};
const std::vector<std::string> lotPrompts = {
    "Please enter the drug name\r\n", "Please enter id lot\r\n",
    "Please enter the manufacture date, separated by yyyy/mm/dd\r\n",
    "Please enter the expiration date, separated by yyyy/mm/dd\r\n",
    "Please enter the lot size\r\n"};

// The drug that the sessions below enter through choice 1, and its answers.
layout::Description ibuprofen() {
    layout::Description drug;
    drug.name = "Ibuprofen";
    drug.form = "capsule";
    drug.indications = "fever";
    drug.administration = {"oral"};
    drug.contraindication = {"none"};
    drug.laboratory = {"Lab B", "2 High Street"};
    drug.autorisationNumber = 7;
    drug.firstAutorisation = "2020/01/01";
    drug.renewAutorisation = "2025/01/01";
    return drug;
}
std::vector<std::string> answersFor(const layout::Description& drug) {
    return {drug.name,
            drug.form,
            "q",
            drug.indications,
            drug.administration.front(),
            drug.contraindication.front(),
            drug.laboratory.name,
            drug.laboratory.address,
            std::to_string(drug.autorisationNumber),
            drug.firstAutorisation,
            drug.renewAutorisation};
}

std::string describe(const termios& modes) {
    std::ostringstream text;
    text << "iflag " << modes.c_iflag << " oflag " << modes.c_oflag << " cflag " << modes.c_cflag
         << " lflag " << modes.c_lflag << " speeds " << cfgetispeed(&modes) << '/'
         << cfgetospeed(&modes) << " cc";
    for (const cc_t c : modes.c_cc) {
        text << ' ' << static_cast<int>(c);
    }
    return text.str();
}

// Without descriptors to spare, openpty fails, and the reason is told.
TEST(PseudoTerminal, MissingOneIsToldWithOpenptysReason) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const rlimit none{3, 3}; // the standard descriptors only
        ::setrlimit(RLIMIT_NOFILE, &none);
        ::_exit(pseudoTerminalMissing() == std::strerror(EMFILE) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Every test runs in a fresh working folder with out_of_stock/ ready, on a
// pseudo-terminal: where none can be made, the test is skipped with the reason.
class LineEditing : public testing::Test {
protected:
    void SetUp() override {
        if (const std::string missing = pseudoTerminalMissing(); !missing.empty()) {
            GTEST_SKIP() << "no pseudo-terminal (openpty: " << missing << ")";
        }
        fs::create_directory(folder / "out_of_stock");
    }

    std::string savedFile() const { return readFile(folder / "pharmacy.cereal"); }

    TemporaryDirectory folder;
};

// An answer typed with a slip and mended with the editing keys.
struct Mending {
    const char* name;
    std::string keys;
    std::string stored;
};
void PrintTo(const Mending& test, std::ostream* out) {
    *out << test.name;
}

class MendedAnswer : public LineEditing, public testing::WithParamInterface<Mending> {};

TEST_P(MendedAnswer, IsStoredMended) {
    TerminalRun run(folder.path());
    layout::Description drug = ibuprofen();
    drug.name = GetParam().stored;
    std::vector<std::string> answers = answersFor(drug);
    answers.front() = GetParam().keys;

    ASSERT_TRUE(run.answer(startPrompt, "n"));
    ASSERT_TRUE(run.answer(choicePrompt, "1"));
    ASSERT_TRUE(run.answerAll(drugPrompts, answers)) << run.output();
    ASSERT_TRUE(run.answer(choicePrompt, "9"));
    ASSERT_TRUE(run.answer(choicePrompt, "11"));
    const Ending ending = run.waitForEnd();

    EXPECT_EQ(ending.exitStatus, 0) << run.output();
    EXPECT_EQ(savedFile(), layout::encode(layout::Catalogue{"", {drug}}));
}

std::vector<Mending> mendings() {
    return {
        {"LeftArrow", "Ibuprfen" + repeated(left, 3) + "o", "Ibuprofen"},
        {"RightArrow", "Ibprofen" + std::string(ctrlA) + repeated(right, 2) + "u", "Ibuprofen"},
        {"HomeAndEnd", "buprofe" + std::string(home) + "I" + std::string(end) + "n", "Ibuprofen"},
        {"CtrlAAndCtrlE", "buprofe" + std::string(ctrlA) + "I" + std::string(ctrlE) + "n",
         "Ibuprofen"},
        {"Backspace", "Ibuprofem" + std::string(backspace) + "n", "Ibuprofen"},
        {"Delete", "Ibuproofen" + repeated(left, 4) + std::string(deleteKey), "Ibuprofen"},
        {"CtrlKCutsToTheEnd", "IbuprofenXYZ" + repeated(left, 3) + std::string(ctrlK), "Ibuprofen"},
        {"CtrlUCutsToTheStart", "XYZIbuprofen" + repeated(left, 9) + std::string(ctrlU),
         "Ibuprofen"},
        {"CtrlDDeletesUnderTheCursor", "Ibuproofen" + repeated(left, 4) + std::string(ctrlD),
         "Ibuprofen"},
        // Bytes from 128 up go through whole, also with no locale set.
        {"AccentedLetter", "Paractamol" + repeated(left, 5) + "\xc3\xa9", "Parac\xc3\xa9tamol"},
        // Blanks inside and at the end stay, as in any answer line.
        {"Blanks", "Ibuprofen 400  ", "Ibuprofen 400  "},
    };
}

INSTANTIATE_TEST_SUITE_P(Keys, MendedAnswer, testing::ValuesIn(mendings()),
                         [](const auto& info) { return std::string(info.param.name); });

// The readings take the finished line as it was typed: one line can answer
// several of them, as it does from a file.
TEST_F(LineEditing, OneLineAnswersSeveralReadings) {
    TerminalRun run(folder.path());
    const layout::Description drug = ibuprofen();
    const std::vector<std::string> answers = answersFor(drug);

    ASSERT_TRUE(run.answer(startPrompt, "n 1   " + drug.name));
    ASSERT_TRUE(run.answerAll({drugPrompts.begin() + 1, drugPrompts.end()},
                              {answers.begin() + 1, answers.end()}))
        << run.output();
    ASSERT_TRUE(run.answer(choicePrompt, "9"));
    ASSERT_TRUE(run.answer(choicePrompt, "11"));
    EXPECT_EQ(run.waitForEnd().exitStatus, 0) << run.output();

    EXPECT_EQ(savedFile(), layout::encode(layout::Catalogue{"", {drug}}));
}

// Up twice at the menu brings back the answer given two answers earlier, here
// choice 4 (an answer line, the laboratory's name, came in between).
TEST_F(LineEditing, UpTwiceAtTheMenuRecallsTheChoiceTwoAnswersEarlier) {
    TerminalRun run(folder.path());
    const std::string laboratoryPrompt = "Please enter laboratory name\r\n";

    ASSERT_TRUE(run.answer(startPrompt, "n"));
    ASSERT_TRUE(run.answer(choicePrompt, "4"));
    ASSERT_TRUE(run.answer(laboratoryPrompt, "Lab A"));
    ASSERT_TRUE(run.answer(choicePrompt, repeated(up, 2)));
    // Choice 4 again: its prompt comes, and no menu before it.
    ASSERT_TRUE(run.answer(laboratoryPrompt, "Lab A")) << run.output();
    EXPECT_EQ(run.passedOver().find("Menu:"), std::string::npos) << run.passedOver();
    ASSERT_TRUE(run.answer(choicePrompt, "11"));
    EXPECT_EQ(run.waitForEnd().exitStatus, 0) << run.output();
}

// Answers of earlier prompts come back at later ones: Ctrl-R finds one by a
// part of it, Up and Down step through them, and a recalled answer is an
// answer of its own.
TEST_F(LineEditing, HistoryRecallsAnswersIntoLaterPrompts) {
    TerminalRun run(folder.path());
    layout::Description drug = ibuprofen();
    drug.lots = {layout::lotOf(drug, "L1", drug.firstAutorisation, drug.renewAutorisation, 3)};

    ASSERT_TRUE(run.answer(startPrompt, "n"));
    ASSERT_TRUE(run.answer(choicePrompt, "1"));
    ASSERT_TRUE(run.answerAll(drugPrompts, answersFor(drug)));
    ASSERT_TRUE(run.answer(choicePrompt, "5"));
    // At the expiration date the answers are, latest first: the manufacture
    // date (found by Ctrl-R), L1, Ibuprofen (found by Ctrl-R), 5, the renewal
    // date, the first date, 7, ...
    ASSERT_TRUE(
        run.answerAll(lotPrompts, {std::string(ctrlR) + "Ibu", "L1", std::string(ctrlR) + "2020",
                                   repeated(up, 6) + std::string(down), "3"}));
    ASSERT_TRUE(run.answer(choicePrompt, "9"));
    ASSERT_TRUE(run.answer(choicePrompt, "11"));
    EXPECT_EQ(run.waitForEnd().exitStatus, 0) << run.output();

    EXPECT_EQ(savedFile(), layout::encode(layout::Catalogue{"", {drug}}));
}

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

// Ctrl-D on an empty line ends the input at that reading, exactly as the end of
// the input does when it comes from a file: at the menu the run stops at once,
// at any other reading the program goes on to the next menu and stops there.
struct EndOfInputCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> answers; // prompt, keys
    std::string lastPrompt;                                   // Ctrl-D is typed there
    std::string pipedInput;                                   // the same answers, then the end
};
void PrintTo(const EndOfInputCase& test, std::ostream* out) {
    *out << test.name;
}

class CtrlD : public LineEditing, public testing::WithParamInterface<EndOfInputCase> {};

TEST_P(CtrlD, OnAnEmptyLineEndsTheInputAsAtTheEndOfAFile) {
    const EndOfInputCase& test = GetParam();
    TerminalRun run(folder.path());
    for (const auto& [prompt, keys] : test.answers) {
        ASSERT_TRUE(run.answer(prompt, keys)) << run.output();
    }
    ASSERT_TRUE(run.waitFor(asShown(test.lastPrompt)));
    ASSERT_TRUE(run.waitForEditing());
    run.type(ctrlD);
    const Ending ending = run.waitForEnd();

    TemporaryDirectory pipedFolder;
    const ProgramRun piped = runProgram(pipedFolder.path(), test.pipedInput);
    const std::size_t afterPrompt = piped.out.rfind(test.lastPrompt) + test.lastPrompt.size();
    EXPECT_EQ(ending.exitStatus, 1) << run.output();
    EXPECT_EQ(piped.exitStatus, 1);
    EXPECT_TRUE(piped.err.ends_with("Stream has been closed\n"));
    EXPECT_EQ(run.rest(), asShown(piped.out.substr(afterPrompt) + piped.err));
    EXPECT_FALSE(fs::exists(folder / "pharmacy.cereal"));
}

INSTANTIATE_TEST_SUITE_P(
    Readings, CtrlD,
    testing::Values(EndOfInputCase{"AtTheStartUpQuestion", {}, startQuestion, ""},
                    EndOfInputCase{"AtTheMenu",
                                   {{startPrompt, "n"}, {choicePrompt, "0"}},
                                   "Please enter your choice here:\n",
                                   "n\n0\n"},
                    EndOfInputCase{"AtAnAnswerLine",
                                   {{startPrompt, "n"}, {choicePrompt, "1"}},
                                   "Enter drug name\n",
                                   "n\n1\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// Every way out leaves the terminal in the modes it had before the run.
struct WayOut {
    const char* name;
    std::string database;    // pharmacy.cereal before the run, if any
    std::string startAnswer; // "y" loads it
    std::string choiceKeys;  // typed at the first menu, if it comes
    int signal;              // sent while the menu choice is read, if not 0
    Ending expected;
};
void PrintTo(const WayOut& test, std::ostream* out) {
    *out << test.name;
}

class TerminalModes : public LineEditing, public testing::WithParamInterface<WayOut> {};

TEST_P(TerminalModes, AreRestoredOnEveryWayOut) {
    const WayOut& way = GetParam();
    if (!way.database.empty()) {
        writeFile(folder / "pharmacy.cereal", way.database);
    }
    TerminalRun run(folder.path());
    ASSERT_TRUE(run.answer(startPrompt, way.startAnswer));
    if (!way.choiceKeys.empty() || way.signal != 0) {
        ASSERT_TRUE(run.waitFor(choicePrompt));
        ASSERT_TRUE(run.waitForEditing());
        run.type(way.choiceKeys);
        if (way.signal != 0) {
            run.sendSignal(way.signal);
        }
    }
    const Ending ending = run.waitForEnd();

    EXPECT_EQ(ending.exitStatus, way.expected.exitStatus) << run.output();
    EXPECT_EQ(ending.signal, way.expected.signal) << run.output();
    EXPECT_EQ(describe(run.modes()), describe(run.modesAtStart()));
}

INSTANTIATE_TEST_SUITE_P(
    Endings, TerminalModes,
    testing::Values(WayOut{"QuitWithoutSaving", "", "n", "11\r", 0, {0, 0}},
                    WayOut{"QuitAndSave", "", "n", "10\r", 0, {0, 0}},
                    WayOut{"CtrlD", "", "n", std::string(ctrlD), 0, {1, 0}},
                    WayOut{"LoadError", "\x01", "y", "", 0, {1, 0}},
                    WayOut{"CtrlC", "", "n", std::string(ctrlC), 0, {-1, SIGINT}},
                    WayOut{"CtrlBackslash", "", "n", std::string(ctrlBackslash), 0, {-1, SIGQUIT}},
                    WayOut{"Terminate", "", "n", "", SIGTERM, {-1, SIGTERM}},
                    WayOut{"HangUp", "", "n", "", SIGHUP, {-1, SIGHUP}}),
    [](const auto& info) { return std::string(info.param.name); });

// A job stopped while it edits a line (Ctrl-Z, or a signal that stops it)
// leaves the terminal in its own modes to the shell, and on going on in the
// foreground edits the line again where it was, whatever modes the shell set
// meanwhile. A job continued in the background leaves the modes alone; it
// stops again at its reading, until it is in the foreground.
struct StopCase {
    const char* name;
    std::string_view keys;      // typed to stop the program, or
    int signal;                 // sent to it
    std::string continues;      // how the shell continues it after each stop
    std::vector<int> stoppedBy; // the signal of each stop
    int times;                  // stopped, and continued, so many times
};
void PrintTo(const StopCase& test, std::ostream* out) {
    *out << test.name;
}

class Stopping : public LineEditing, public testing::WithParamInterface<StopCase> {};

TEST_P(Stopping, GivesTheTerminalItsModesAndTakesUpTheLineAgain) {
    const StopCase& test = GetParam();
    TerminalRun run(folder.path(), {}, Launch::underShell);
    const layout::Description drug = ibuprofen();
    const std::vector<std::string> answers = answersFor(drug);

    ASSERT_TRUE(run.answer(startPrompt, "n"));
    ASSERT_TRUE(run.answer(choicePrompt, "1"));
    ASSERT_TRUE(run.waitFor(drugPrompts.front()));
    ASSERT_TRUE(run.waitForEditing());
    run.type("Ibupr");
    // Shown, so the editor holds it: the stop does not flush it unread.
    ASSERT_TRUE(run.waitFor("Ibupr"));
    for (int time = 1; time <= test.times; ++time) {
        ASSERT_TRUE(run.waitForEditing()) << "time " << time;
        if (test.signal != 0) {
            run.signalForeground(test.signal);
        } else {
            run.type(test.keys);
        }
        for (std::size_t i = 0; i < test.continues.size(); ++i) {
            const std::optional<Stop> stop = run.waitForStop();
            ASSERT_TRUE(stop.has_value()) << "time " << time << " stop " << i << '\n'
                                          << run.output();
            EXPECT_EQ(stop->signal, test.stoppedBy[i]) << "time " << time << " stop " << i;
            EXPECT_EQ(describe(stop->modes), describe(run.modesAtStart()))
                << "time " << time << " stop " << i;
            run.continueProgram(test.continues[i]);
        }
    }
    ASSERT_TRUE(run.waitForEditing());
    run.type("fen" + repeated(left, 3) + "o");
    run.type(enter);
    ASSERT_TRUE(run.answerAll({drugPrompts.begin() + 1, drugPrompts.end()},
                              {answers.begin() + 1, answers.end()}))
        << run.output();
    ASSERT_TRUE(run.answer(choicePrompt, "9"));
    ASSERT_TRUE(run.answer(choicePrompt, "11"));
    EXPECT_EQ(run.waitForEnd().exitStatus, 0) << run.output();

    EXPECT_EQ(savedFile(), layout::encode(layout::Catalogue{"", {drug}}));
    EXPECT_EQ(describe(run.modes()), describe(run.modesAtStart()));
}

INSTANTIATE_TEST_SUITE_P(
    Signals, Stopping,
    testing::Values(
        StopCase{"CtrlZ", ctrlZ, 0, "f", {SIGTSTP}, 1},
        StopCase{"CtrlZTwice", ctrlZ, 0, "f", {SIGTSTP}, 2},
        StopCase{"TerminalInput", "", SIGTTIN, "f", {SIGTTIN}, 1},
        StopCase{"TerminalOutput", "", SIGTTOU, "f", {SIGTTOU}, 1},
        StopCase{"CtrlZThenBackgroundThenForeground", ctrlZ, 0, "bf", {SIGTSTP, SIGTTIN}, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// Between two readings the terminal is in its own modes: here the program is
// held writing a long listing that the test does not read yet, and a signal
// that ends it there leaves the modes as they were.
TEST_F(LineEditing, BetweenReadingsTheTerminalKeepsItsModes) {
    layout::Catalogue catalogue;
    for (int i = 0; i < 5000; ++i) {
        layout::Description drug = ibuprofen();
        drug.name = "Drug " + std::to_string(i) + std::string(100, 'x');
        catalogue.drugs.push_back(drug);
    }
    writeFile(folder / "pharmacy.cereal", layout::encode(catalogue));
    TerminalRun run(folder.path());
    ASSERT_TRUE(run.answer(startPrompt, "y"));
    ASSERT_TRUE(run.answer(choicePrompt, "0"));
    // The reading is over once the terminal is line-at-a-time again; the
    // listing is far more than the terminal holds, so the program is still
    // writing it.
    ASSERT_TRUE(run.waitForLineMode());
    EXPECT_EQ(describe(run.modes()), describe(run.modesAtStart()));
    run.sendSignal(SIGTERM);
    const Ending ending = run.waitForEnd();

    EXPECT_EQ(ending.signal, SIGTERM) << run.output().size();
    EXPECT_EQ(describe(run.modes()), describe(run.modesAtStart()));
}

// With standard output redirected, what the editor shows goes to the terminal
// alone: the file holds the program's own bytes, and no more. The answers are
// typed ahead, as a paste gives them: each reading takes one line.
TEST_F(LineEditing, RedirectedStandardOutputHoldsOnlyTheProgramsBytes) {
    TemporaryDirectory streams;
    const fs::path outPath = streams / "stdout";
    TerminalRun run(folder.path(), outPath);
    ASSERT_TRUE(run.waitForEditing());
    run.type("xn" + std::string(left) + std::string(backspace) + "\r11\r");
    EXPECT_EQ(run.waitForEnd().exitStatus, 0) << run.output();

    EXPECT_EQ(readFile(outPath), startQuestion + menu + closing);
    // The terminal showed the typing.
    EXPECT_TRUE(run.waitFor("11\r\n")) << run.output();
}

// Ctrl-C at the terminal while the catalogue holds unsaved changes: the run
// goes on, and the time between two Ctrl-C is told by a clock the test sets.
class UnsavedCtrlC : public LineEditing {
protected:
    void SetUp() override {
        LineEditing::SetUp();
        if (IsSkipped()) {
            return;
        }
        setClock(1000);
        layout::Catalogue catalogue{"", {ibuprofen()}};
        writeFile(folder / "pharmacy.cereal", layout::encode(catalogue));
    }

    // The program's interrupt clock, in milliseconds.
    void setClock(int milliseconds) const {
        writeFile(clockFile.path() / "clock", std::to_string(milliseconds));
    }
    Program clocked() const {
        return {PHARMACY_TEST_CLOCKS_PROGRAM,
                {{"PHARMACY_TEST_CLOCK_FILE", (clockFile.path() / "clock").string()}}};
    }

    // Loads the file and adds lot L1 through choice 5: a change not yet saved.
    static bool addLot(TerminalRun& run) {
        return run.answer(startPrompt, "y") && run.answer(choicePrompt, "5") &&
               run.answerAll(lotPrompts, {"Ibuprofen", "L1", "2020/01/01", "2030/01/01", "3"});
    }
    static std::string withLot() {
        layout::Description drug = ibuprofen();
        drug.lots = {layout::lotOf(drug, "L1", "2020/01/01", "2030/01/01", 3)};
        return layout::encode(layout::Catalogue{"", {drug}});
    }

    // Types `keys` and Ctrl-C where the program edits a line, once it shows them.
    static bool interrupt(TerminalRun& run, std::string_view keys) {
        if (!run.waitForEditing()) {
            return false;
        }
        run.type(keys);
        if (!keys.empty() && !run.waitFor(keys)) {
            return false;
        }
        run.type(ctrlC);
        return true;
    }

    TemporaryDirectory clockFile;
};

const std::string unsavedMessage = "Unsaved changes: choose 9 to save or 11 to leave without "
                                   "saving (Ctrl-C again within 3 seconds leaves now)\r\n";

// The line typed is dropped, the message comes on a fresh line, and the same
// answer is read again without its prompt; once saved, Ctrl-C ends the run.
TEST_F(UnsavedCtrlC, AtTheMenuKeepsTheRunUntilTheChangesAreSaved) {
    TerminalRun run(folder.path(), {}, Launch::alone, clocked());
    ASSERT_TRUE(addLot(run)) << run.output();
    ASSERT_TRUE(run.waitFor(choicePrompt));
    ASSERT_TRUE(interrupt(run, "11"));
    ASSERT_TRUE(run.waitFor(unsavedMessage)) << run.output();
    EXPECT_EQ(run.passedOver(), "\r\n");

    ASSERT_TRUE(run.waitForEditing());
    run.type("9\r");
    ASSERT_TRUE(run.waitFor(choicePrompt));
    EXPECT_EQ(run.passedOver() + choicePrompt, "9\r\n" + asShown(menu));
    EXPECT_EQ(savedFile(), withLot());

    setClock(1500);
    ASSERT_TRUE(interrupt(run, ""));
    const Ending ending = run.waitForEnd();
    EXPECT_EQ(ending.signal, SIGINT) << run.output();
    EXPECT_EQ(run.rest(), "");
    EXPECT_EQ(describe(run.modes()), describe(run.modesAtStart()));
}

// In the middle of entering a description: the answer being typed is
// dropped, and the entry goes on where it was.
TEST_F(UnsavedCtrlC, InAnEntryGoesOnWithTheSameAnswer) {
    TerminalRun run(folder.path(), {}, Launch::alone, clocked());
    layout::Description drug = ibuprofen();
    drug.name = "Aspirin";
    const std::vector<std::string> answers = answersFor(drug);
    ASSERT_TRUE(run.answer(startPrompt, "n"));
    ASSERT_TRUE(run.answer(choicePrompt, "1"));
    ASSERT_TRUE(run.answer(drugPrompts[0], answers[0]));
    ASSERT_TRUE(run.waitFor(drugPrompts[1]));
    ASSERT_TRUE(interrupt(run, "tabl"));
    ASSERT_TRUE(run.waitFor(unsavedMessage)) << run.output();
    EXPECT_EQ(run.passedOver(), "\r\n");
    ASSERT_TRUE(run.waitForEditing());
    run.type(answers[1] + "\r");
    ASSERT_TRUE(run.waitFor(answers[1] + "\r\n"));
    EXPECT_EQ(run.passedOver(), "");
    ASSERT_TRUE(run.answerAll({drugPrompts.begin() + 2, drugPrompts.end()},
                              {answers.begin() + 2, answers.end()}))
        << run.output();
    ASSERT_TRUE(run.answer(choicePrompt, "9"));
    ASSERT_TRUE(run.answer(choicePrompt, "11"));
    EXPECT_EQ(run.waitForEnd().exitStatus, 0) << run.output();

    EXPECT_EQ(savedFile(), layout::encode(layout::Catalogue{"", {drug}}));
}

// A second Ctrl-C within 3 seconds of the one counted before it ends the run
// as Ctrl-C always did, saving nothing; one after that is counted anew.
struct SecondCtrlC {
    const char* name;
    int after; // milliseconds after the first
    bool ends;
};
void PrintTo(const SecondCtrlC& test, std::ostream* out) {
    *out << test.name;
}

class TwoCtrlC : public UnsavedCtrlC, public testing::WithParamInterface<SecondCtrlC> {};

TEST_P(TwoCtrlC, EndTheRunOnlyWithinThreeSeconds) {
    const SecondCtrlC& test = GetParam();
    TerminalRun run(folder.path(), {}, Launch::alone, clocked());
    ASSERT_TRUE(addLot(run)) << run.output();
    ASSERT_TRUE(run.waitFor(choicePrompt));
    ASSERT_TRUE(interrupt(run, ""));
    ASSERT_TRUE(run.waitFor(unsavedMessage)) << run.output();
    EXPECT_EQ(run.passedOver(), "");
    setClock(1000 + test.after);
    ASSERT_TRUE(interrupt(run, "4"));
    if (test.ends) {
        const Ending ending = run.waitForEnd();
        EXPECT_EQ(ending.signal, SIGINT) << run.output();
        EXPECT_EQ(run.rest(), "");
        EXPECT_EQ(describe(run.modes()), describe(run.modesAtStart()));
        EXPECT_EQ(savedFile(), layout::encode(layout::Catalogue{"", {ibuprofen()}}));
        return;
    }
    ASSERT_TRUE(run.waitFor(unsavedMessage)) << run.output();
    EXPECT_EQ(run.passedOver(), "\r\n");
    ASSERT_TRUE(run.waitForEditing());
    run.type("10\r");
    EXPECT_EQ(run.waitForEnd().exitStatus, 0) << run.output();
    EXPECT_EQ(savedFile(), withLot());
}

INSTANTIATE_TEST_SUITE_P(Clock, TwoCtrlC,
                         testing::Values(SecondCtrlC{"Within", 2999, true},
                                         SecondCtrlC{"AtThreeSeconds", 3000, true},
                                         SecondCtrlC{"After", 3001, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// SIGINT that a process sends is not the user's slip: it ends the run as it
// always did, unsaved changes or not.
TEST_F(UnsavedCtrlC, SigintFromAProcessEndsTheRun) {
    TerminalRun run(folder.path(), {}, Launch::alone, clocked());
    ASSERT_TRUE(addLot(run)) << run.output();
    ASSERT_TRUE(run.waitFor(choicePrompt));
    ASSERT_TRUE(run.waitForEditing());
    run.sendSignal(SIGINT);
    const Ending ending = run.waitForEnd();
    EXPECT_EQ(ending.signal, SIGINT) << run.output();
    EXPECT_EQ(run.rest(), "");
    EXPECT_EQ(describe(run.modes()), describe(run.modesAtStart()));
}

// Ctrl-C while a listing is written counts once it is done: the menu that
// follows the listing comes, then the message, and the choice is read.
TEST_F(UnsavedCtrlC, DuringAListingCountsOnceItIsDone) {
    layout::Catalogue catalogue;
    for (int i = 0; i < 5000; ++i) {
        layout::Description drug = ibuprofen();
        drug.name = "Drug " + std::to_string(i) + std::string(100, 'x');
        catalogue.drugs.push_back(drug);
    }
    writeFile(folder / "pharmacy.cereal", layout::encode(catalogue));
    TerminalRun run(folder.path(), {}, Launch::alone, clocked());
    ASSERT_TRUE(run.answer(startPrompt, "y"));
    ASSERT_TRUE(run.answer(choicePrompt, "6"));
    ASSERT_TRUE(run.answer("Please enter a drug name\r\n", catalogue.drugs[0].name));
    ASSERT_TRUE(run.answer(choicePrompt, "0"));
    // Held writing a listing far larger than the terminal holds.
    ASSERT_TRUE(run.waitForLineMode());
    run.type(ctrlC);
    ASSERT_TRUE(run.waitFor(unsavedMessage)) << run.output().size();
    EXPECT_TRUE(run.passedOver().ends_with(choicePrompt)) << run.passedOver().size();
    ASSERT_TRUE(run.waitForEditing());
    run.type("11\r");
    EXPECT_EQ(run.waitForEnd().exitStatus, 0);
}

} // namespace
