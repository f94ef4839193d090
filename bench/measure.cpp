// Runs one command and prints its wall time in microseconds, its own peak
// resident memory in KiB (from the rusage of its wait) and its exit status:
// "MICROSECONDS KIB STATUS". Standard input and output are redirected to the
// files named, so that no shell stands between the clock and the command.
//
//   pharmacy_bench_measure DIRECTORY INPUT OUTPUT COMMAND [ARGUMENT...]
//
// The time of one save of a menu run, without its load and its end:
//
//   pharmacy_bench_measure DIRECTORY INPUT OUTPUT --save MENUS WRITE COMMAND [ARGUMENT...]
//
// INPUT's answers are typed into the menu through a pipe; once it has shown
// its menu MENUS times (the answers are done), WRITE runs in DIRECTORY under
// sh, untimed (nothing when empty: another program's write, for the save to
// merge onto). Then "9" is typed, and the time runs until the menu comes
// back; "11" ends the run. The memory is the whole run's.

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

long long nowMicroseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

[[noreturn]] void fail(const char* what) {
    std::perror(what);
    std::exit(2);
}

bool writeAll(int descriptor, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = write(descriptor, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

int waitFor(pid_t child, rusage* usage) {
    int status = 0;
    while (wait4(child, &status, 0, usage) < 0) {
        if (errno != EINTR) {
            fail("wait4");
        }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The menu run's output, read from its pipe into OUTPUT as it comes, with
// the menus counted (the prompt that ends each).
class MenuOutput {
public:
    MenuOutput(int pipe, int file) : pipe(pipe), file(file) {}

    // Reads until the menu has been shown `count` times in all; false at
    // the end of the output before.
    bool until(long count) {
        while (menus < count) {
            if (!readSome()) {
                return false;
            }
        }
        return true;
    }
    void drain() {
        while (readSome()) {
        }
    }

private:
    bool readSome() {
        char buffer[1 << 16];
        const ssize_t got = read(pipe, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            return true;
        }
        if (got <= 0) {
            return false;
        }
        const std::string_view bytes(buffer, static_cast<std::size_t>(got));
        writeAll(file, bytes);
        // A prompt may come in two reads: the end of the last read goes first.
        tail += bytes;
        for (std::size_t at = tail.find(prompt); at != std::string::npos;
             at = tail.find(prompt, at + prompt.size())) {
            ++menus;
        }
        const std::size_t keep = std::min(tail.size(), prompt.size() - 1);
        tail.erase(0, tail.size() - keep);
        return true;
    }

    static constexpr std::string_view prompt = "Please enter your choice here:";
    int pipe;
    int file;
    long menus = 0;
    std::string tail;
};

// argv: DIRECTORY INPUT OUTPUT --save MENUS WRITE COMMAND [ARGUMENT...]
int timeOneSave(char** argv) {
    const char* directory = argv[1];
    const long menus = std::strtol(argv[5], nullptr, 10);
    const char* writeCommand = argv[6];
    char** command = argv + 7;
    const int input = open(argv[2], O_RDONLY | O_CLOEXEC);
    const int output = open(argv[3], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (input < 0 || output < 0) {
        std::fprintf(stderr, "cannot open %s or %s: %s\n", argv[2], argv[3], std::strerror(errno));
        return 2;
    }
    std::string answers;
    char buffer[4096];
    for (ssize_t got; (got = read(input, buffer, sizeof buffer)) > 0;) {
        answers.append(buffer, static_cast<std::size_t>(got));
    }
    int toMenu[2];
    int fromMenu[2];
    if (pipe2(toMenu, O_CLOEXEC) != 0 || pipe2(fromMenu, O_CLOEXEC) != 0) {
        fail("pipe2");
    }
    std::signal(SIGPIPE, SIG_IGN);
    const pid_t child = fork();
    if (child < 0) {
        fail("fork");
    }
    if (child == 0) {
        if (chdir(directory) != 0 || dup2(toMenu[0], 0) < 0 || dup2(fromMenu[1], 1) < 0) {
            std::perror(directory);
            _exit(127);
        }
        execvp(command[0], command);
        std::perror(command[0]);
        _exit(127);
    }
    close(toMenu[0]);
    close(fromMenu[1]);
    MenuOutput shown(fromMenu[0], output);
    if (!writeAll(toMenu[1], answers) || !shown.until(menus)) {
        std::fprintf(stderr, "the menu ended before its answers were done\n");
        return 2;
    }
    if (*writeCommand != '\0') {
        const pid_t writer = fork();
        if (writer < 0) {
            fail("fork");
        }
        if (writer == 0) {
            if (chdir(directory) != 0) {
                std::perror(directory);
                _exit(127);
            }
            execl("/bin/sh", "sh", "-c", writeCommand, static_cast<char*>(nullptr));
            _exit(127);
        }
        if (const int status = waitFor(writer, nullptr); status != 0) {
            std::fprintf(stderr, "%s: exit status %d\n", writeCommand, status);
            return 2;
        }
    }
    const long long start = nowMicroseconds();
    if (!writeAll(toMenu[1], "9\n") || !shown.until(menus + 1)) {
        std::fprintf(stderr, "the menu ended during its save\n");
        return 2;
    }
    const long long elapsed = nowMicroseconds() - start;
    writeAll(toMenu[1], "11\n");
    close(toMenu[1]);
    shown.drain();
    rusage usage{};
    const int exitStatus = waitFor(child, &usage);
    std::printf("%lld %ld %d\n", elapsed, usage.ru_maxrss, exitStatus);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 8 && std::strcmp(argv[4], "--save") == 0) {
        return timeOneSave(argv);
    }
    if (argc < 5) {
        std::fprintf(stderr,
                     "usage: %s DIRECTORY INPUT OUTPUT COMMAND [ARGUMENT...]\n"
                     "       %s DIRECTORY INPUT OUTPUT --save MENUS WRITE COMMAND [ARGUMENT...]\n",
                     argv[0], argv[0]);
        return 2;
    }
    const int input = open(argv[2], O_RDONLY | O_CLOEXEC);
    const int output = open(argv[3], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (input < 0 || output < 0) {
        std::fprintf(stderr, "%s: cannot open %s or %s: %s\n", argv[0], argv[2], argv[3],
                     std::strerror(errno));
        return 2;
    }
    const long long start = nowMicroseconds();
    const pid_t child = fork();
    if (child < 0) {
        std::perror("fork");
        return 2;
    }
    if (child == 0) {
        if (chdir(argv[1]) != 0 || dup2(input, 0) < 0 || dup2(output, 1) < 0) {
            std::perror(argv[1]);
            _exit(127);
        }
        execvp(argv[4], argv + 4);
        std::perror(argv[4]);
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    while (wait4(child, &status, 0, &usage) < 0) {
        if (errno != EINTR) {
            std::perror("wait4");
            return 2;
        }
    }
    const long long elapsed = nowMicroseconds() - start;
    const int exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::printf("%lld %ld %d\n", elapsed, usage.ru_maxrss, exitStatus);
    return 0;
}
