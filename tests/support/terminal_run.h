#pragma once

// The menu program at a terminal, from a test: a pseudo-terminal with a window
// size stands for the person's terminal, the test types keys into it as they
// would and reads what the program writes back, waiting for each prompt and
// for the line editor before it types (every wait has a deadline).

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <poll.h>
#include <string>
#include <string_view>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

struct Ending {
    int exitStatus = -1; // the exit code, or -1 when the program did not exit
    int signal = 0;      // the signal that ended it, if one did
};

// How the program is started on the terminal: on its own, or as the one job
// of a shell with job control, which can stop and continue it.
enum class Launch { alone, underShell };

// What the shell saw when the program stopped.
struct Stop {
    int signal = 0;  // the signal that stopped it
    termios modes{}; // the terminal's modes as the program left them
};

// Which build of the menu program runs, with which settings of its own.
struct Program {
    std::string path = PHARMACY_PROGRAM;
    std::vector<std::pair<std::string, std::string>> environment{};
};

// The program on a new pseudo-terminal, from the test's side: its master end,
// and the slave end kept open to read the terminal's modes at any time.
class TerminalRun {
public:
    // Starts the program in `directory`. Standard input and standard error are
    // the terminal; so is standard output unless `standardOutput` names a file.
    explicit TerminalRun(const std::filesystem::path& directory,
                         const std::filesystem::path& standardOutput = {},
                         Launch launch = Launch::alone, const Program& program = {});
    TerminalRun(const TerminalRun&) = delete;
    TerminalRun& operator=(const TerminalRun&) = delete;
    ~TerminalRun();

    // Reads the program's output until `text` comes, after what earlier
    // waits took; false at the deadline.
    bool waitFor(std::string_view text) {
        for (;;) {
            const auto found = seen.find(text, consumed);
            if (found != std::string::npos) {
                passed = seen.substr(consumed, found - consumed);
                consumed = found + text.size();
                return true;
            }
            if (!readFor(deadline - Clock::now())) {
                return false;
            }
        }
    }
    // The output that the last wait passed over before its text.
    const std::string& passedOver() const { return passed; }

    // Waits until the program edits a line: the editor takes the terminal
    // out of line-at-a-time mode while it reads. False at the deadline.
    bool waitForEditing() {
        while (editing() == false) {
            if (Clock::now() > deadline) {
                return false;
            }
            readFor(std::chrono::milliseconds(1));
        }
        return true;
    }

    // Waits until the terminal is line-at-a-time again, reading nothing
    // meanwhile, so that the program may be held writing. False at the deadline.
    bool waitForLineMode() const {
        while (editing()) {
            if (Clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    void type(std::string_view keys) const {
        ASSERT_EQ(::write(master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }

    // Waits for the prompt and for the editor, then types the keys and Enter.
    bool answer(std::string_view prompt, std::string_view keys) {
        if (!waitFor(prompt) || !waitForEditing()) {
            return false;
        }
        type(keys);
        type("\r"); // Enter
        return true;
    }
    bool answerAll(const std::vector<std::string>& prompts,
                   const std::vector<std::string>& answers) {
        for (std::size_t i = 0; i < prompts.size(); ++i) {
            if (!answer(prompts[i], answers[i])) {
                return false;
            }
        }
        return true;
    }

    void sendSignal(int signal) const { ::kill(child, signal); }
    // To the job in the terminal's foreground (the program, under a shell).
    void signalForeground(int signal) const { ::kill(-::tcgetpgrp(master), signal); }

    // Under a shell: waits until the shell reports that the program stopped,
    // reading what the program writes meanwhile; nothing at the deadline.
    std::optional<Stop> waitForStop() {
        while (Clock::now() < deadline) {
            pollfd ready{reports, POLLIN, 0};
            if (::poll(&ready, 1, 0) > 0) {
                Stop stop;
                if (::read(reports, &stop, sizeof stop) != sizeof stop) {
                    return std::nullopt;
                }
                return stop;
            }
            readFor(std::chrono::milliseconds(1));
        }
        return std::nullopt;
    }
    // Under a shell: has the stopped program continued ('f' in the
    // foreground, 'b' in the background).
    void continueProgram(char how) const { ASSERT_EQ(::write(commands, &how, 1), 1); }

    // Waits for the program to end, reading what it writes meanwhile; the
    // program is killed at the deadline (neither an exit status nor a signal
    // of its own then).
    Ending waitForEnd() {
        int status = 0;
        pid_t ended = 0;
        while ((ended = ::waitpid(child, &status, WNOHANG)) == 0 && Clock::now() < deadline) {
            readFor(std::chrono::milliseconds(1));
        }
        if (ended == 0) {
            return {};
        }
        child = -1;
        while (readFor(std::chrono::milliseconds(0))) {
        }
        if (WIFEXITED(status)) {
            return {WEXITSTATUS(status), 0};
        }
        return {-1, WIFSIGNALED(status) ? WTERMSIG(status) : 0};
    }

    bool editing() const { return (modes().c_lflag & ICANON) == 0; }
    termios modes() const {
        termios current{};
        ::tcgetattr(slave, &current);
        return current;
    }
    const termios& modesAtStart() const { return startModes; }
    const std::string& output() const { return seen; }
    // Output not yet taken by a wait.
    std::string_view rest() const { return std::string_view(seen).substr(consumed); }

private:
    using Clock = std::chrono::steady_clock;

    // Reads what arrives within `wait`; false when nothing did.
    bool readFor(Clock::duration wait) {
        const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(wait);
        pollfd ready{master, POLLIN, 0};
        if (::poll(&ready, 1, static_cast<int>(std::max<long>(milliseconds.count(), 0))) <= 0) {
            return false;
        }
        char buffer[4096];
        const ssize_t count = ::read(master, buffer, sizeof buffer);
        if (count <= 0) {
            return false;
        }
        seen.append(buffer, static_cast<std::size_t>(count));
        return true;
    }

    Launch launch;
    int master = -1;
    int slave = -1;
    int reports = -1;  // under a shell: its reports of stops
    int commands = -1; // under a shell: how to continue
    pid_t child = -1;
    termios startModes{};
    std::string seen;
    std::size_t consumed = 0;
    std::string passed;
    Clock::time_point deadline = Clock::now() + std::chrono::seconds(60);
};

// Why no pseudo-terminal can be made here (a container without /dev/pts, no
// descriptor left): the text of openpty's errno; empty when one can.
std::string pseudoTerminalMissing();
