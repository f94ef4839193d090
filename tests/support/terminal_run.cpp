#include "terminal_run.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pty.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <utmp.h>

namespace fs = std::filesystem;

namespace {

[[noreturn]] void execProgram(const Program& program) {
    for (const auto& [name, value] : program.environment) {
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    ::execl(program.path.c_str(), program.path.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
}

// A shell with job control, as small as it can be: the program runs as a job
// of its own in the foreground. Whenever it stops, the shell takes the
// terminal back, notes the terminal's modes and sets its own, as a shell
// does, reports the signal and the modes it noted on `reports`, and continues
// the job as `commands` then says: 'f' in the foreground, 'b' in the
// background. The shell ends as the program ended.
[[noreturn]] void runShell(int reports, int commands, const Program& programToRun) {
    termios shellModes{};
    ::tcgetattr(STDIN_FILENO, &shellModes);
    // Handing the terminal over from the background must not stop the shell.
    ::signal(SIGTTOU, SIG_IGN);
    const pid_t program = ::fork();
    if (program < 0) {
        ::_exit(127);
    }
    if (program == 0) {
        // Both sides set the job up, so that it is in the foreground before
        // the program runs, whichever side comes first.
        ::setpgid(0, 0);
        ::tcsetpgrp(STDIN_FILENO, ::getpgrp());
        ::signal(SIGTTOU, SIG_DFL);
        execProgram(programToRun);
    }
    ::setpgid(program, program);
    ::tcsetpgrp(STDIN_FILENO, program);
    int status = 0;
    while (::waitpid(program, &status, WUNTRACED) == program && WIFSTOPPED(status)) {
        ::tcsetpgrp(STDIN_FILENO, ::getpgrp());
        Stop stop{WSTOPSIG(status), {}};
        ::tcgetattr(STDIN_FILENO, &stop.modes);
        ::tcsetattr(STDIN_FILENO, TCSADRAIN, &shellModes);
        char command = 0;
        if (::write(reports, &stop, sizeof stop) != sizeof stop ||
            ::read(commands, &command, 1) != 1) {
            ::kill(-program, SIGKILL);
        } else if (command == 'f') {
            ::tcsetpgrp(STDIN_FILENO, program);
        }
        ::kill(-program, SIGCONT);
    }
    if (WIFEXITED(status)) {
        ::_exit(WEXITSTATUS(status));
    }
    if (WIFSIGNALED(status)) {
        ::signal(WTERMSIG(status), SIG_DFL);
        ::raise(WTERMSIG(status));
    }
    ::_exit(127);
}

} // namespace

TerminalRun::TerminalRun(const fs::path& directory, const fs::path& standardOutput, Launch launch,
                         const Program& program)
    : launch(launch) {
    const winsize window{24, 80, 0, 0};
    if (::openpty(&master, &slave, nullptr, nullptr, &window) != 0) {
        throw std::runtime_error("openpty failed");
    }
    // A person's own settings, unlike the ones the line editor makes, so
    // that a terminal left in the editor's modes shows.
    termios modes{};
    ::tcgetattr(slave, &modes);
    modes.c_lflag &= ~static_cast<tcflag_t>(ECHOCTL);
    modes.c_iflag &= ~static_cast<tcflag_t>(IXON);
    ::tcsetattr(slave, TCSANOW, &modes);
    ::tcgetattr(slave, &startModes);
    int reportPipe[2] = {-1, -1};
    int commandPipe[2] = {-1, -1};
    if (launch == Launch::underShell &&
        (::pipe2(reportPipe, O_CLOEXEC) != 0 || ::pipe2(commandPipe, O_CLOEXEC) != 0)) {
        throw std::runtime_error("pipe failed");
    }
    reports = reportPipe[0];
    commands = commandPipe[1];

    // forkpty, with the slave end kept by the test.
    child = ::fork();
    if (child < 0) {
        throw std::runtime_error("fork failed");
    }
    if (child == 0) {
        ::close(master);
        if (::login_tty(::dup(slave)) != 0 || ::chdir(directory.c_str()) != 0) {
            ::_exit(127);
        }
        ::close(slave);
        if (!standardOutput.empty()) {
            const int out = ::open(standardOutput.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (out < 0 || ::dup2(out, STDOUT_FILENO) < 0) {
                ::_exit(127);
            }
            ::close(out);
        }
        // The terminal the keys above are written for; no locale, the
        // plainest setting a terminal session can have.
        ::setenv("TERM", "xterm", 1);
        for (const char* name : {"LANG", "LC_ALL", "LC_CTYPE", "LANGUAGE"}) {
            ::unsetenv(name);
        }
        const rlimit noCore{0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        if (launch == Launch::underShell) {
            runShell(reportPipe[1], commandPipe[0], program);
        }
        execProgram(program);
    }
    if (launch == Launch::underShell) {
        ::close(reportPipe[1]);
        ::close(commandPipe[0]);
    }
}

TerminalRun::~TerminalRun() {
    if (child > 0) {
        // The job of a shell that has not ended goes first.
        const pid_t foreground = ::tcgetpgrp(master);
        if (launch == Launch::underShell && foreground > 0 && foreground != child) {
            ::kill(-foreground, SIGKILL);
        }
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
    for (const int descriptor : {master, slave, reports, commands}) {
        if (descriptor >= 0) {
            ::close(descriptor);
        }
    }
}

std::string pseudoTerminalMissing() {
    int master = -1;
    int slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
        return std::strerror(errno);
    }
    ::close(master);
    ::close(slave);
    return {};
}