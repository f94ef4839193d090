#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/resource.h>

// A folder under the system's temporary directory, removed with everything in it.
class TemporaryDirectory {
public:
    TemporaryDirectory();
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
    ~TemporaryDirectory();

    const std::filesystem::path& path() const { return root; }
    std::filesystem::path operator/(const std::string& name) const { return root / name; }

private:
    std::filesystem::path root;
};

struct RunOptions {
    // The program runProgram runs instead of the menu as built (such as its
    // test build, whose clocks the environment sets).
    std::optional<std::filesystem::path> program;
    std::vector<std::pair<std::string, std::string>> environment; // set in the child
    std::optional<rlim_t> fileSizeLimit;     // RLIMIT_FSIZE (SIGXFSZ at its default action)
    std::optional<rlim_t> addressSpaceLimit; // RLIMIT_AS
    // Standard input taken from this descriptor of the test (a pipe, a socket,
    // a folder; opened with O_CLOEXEC) instead of the input text, or closed
    // altogether when it is -1.
    std::optional<int> inputDescriptor;
    // Standard output given to this descriptor of the test (a full device, a
    // pipe whose reader is gone) instead of captured.
    std::optional<int> outputDescriptor;
    bool standardErrorClosed = false;  // the program starts with descriptor 2 closed
    bool standardOutputClosed = false; // the program starts with descriptor 1 closed
    // Run as the unprivileged user `nobody` when the tests run as root, so
    // that file permissions bind the program as they bind any user.
    bool unprivileged = false;
    // The program in a process group of its own, killed whole at the
    // timeout and at its end: the helpers a browser starts end with it.
    bool ownProcessGroup = false;
    std::chrono::milliseconds timeout{std::chrono::seconds(20)};
};

struct ProgramRun {
    std::string out;
    std::string err;
    int exitStatus = -1; // the exit code, or -1 when the program did not exit normally
    int signal = 0;      // the signal that ended it, if one did
    bool timedOut = false;
};

// The user and group an unprivileged run takes when the tests run as root.
inline constexpr unsigned unprivilegedId = 65534;

// Whether a run as root can become the unprivileged user; under `unshare -U
// -r` it cannot, and the tests that need it are skipped.
bool unprivilegedRunsPossible();

// Runs the built program in `workingDirectory` with `input` as its standard input.
ProgramRun runProgram(const std::filesystem::path& workingDirectory, const std::string& input,
                      const RunOptions& options = {});

// Runs `program` with `arguments` in `workingDirectory`, with an empty
// standard input: another program than the menu, as a user runs it.
ProgramRun runCommand(const std::filesystem::path& program,
                      const std::vector<std::string>& arguments,
                      const std::filesystem::path& workingDirectory,
                      const RunOptions& options = {});

std::string readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const std::string& bytes);

// The built program started in `workingDirectory` with a pipe as its standard
// input, so that a test can type, wait and signal while it runs.
class RunningProgram {
public:
    explicit RunningProgram(const std::filesystem::path& workingDirectory);
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;
    ~RunningProgram(); // kills a program still running

    void type(const std::string& input);
    void closeInput();
    void signal(int number);
    // What it has printed on standard output so far.
    std::string outputSoFar() const;
    // Closes the input and waits for the end, killing the program after `timeout`.
    ProgramRun finish(std::chrono::milliseconds timeout = std::chrono::seconds(20));

private:
    TemporaryDirectory streams;
    int input = -1;
    int child = -1;
    bool ended = false;
};
