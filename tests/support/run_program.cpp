#include "run_program.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <iterator>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

TemporaryDirectory::TemporaryDirectory() {
    std::string pattern = (fs::temp_directory_path() / "pharmacy-test-XXXXXX").string();
    // mkdtemp writes the chosen name over the six X's, so it needs a mutable buffer, and root is
    // taken from it only afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    root = pattern;
}

TemporaryDirectory::~TemporaryDirectory() {
    std::error_code ignored;
    // Tests may leave read-only folders behind; make them removable first.
    for (auto it = fs::recursive_directory_iterator(root, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
        // The iterator opens a folder only when it is incremented, so permissions added here let
        // the next step enter it.
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    // The walk covers what lies below root, not root itself.
    fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(root, ignored);
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string readFile(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

void writeFile(const fs::path& path, const std::string& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

namespace {

// Waits for the child to end, or kills it at the deadline; its exit status
// or signal.
ProgramRun awaitEnd(pid_t child, std::chrono::milliseconds timeout, bool group = false) {
    ProgramRun run;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    auto pause = std::chrono::microseconds(50);
    while (::waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(group ? -child : child, SIGKILL);
            ::waitpid(child, &status, 0);
            run.timedOut = true;
            break;
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::microseconds(2000));
    }
    if (group) {
        // What the program left running in its group.
        ::kill(-child, SIGKILL);
    }
    if (WIFEXITED(status)) {
        run.exitStatus = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        run.signal = WTERMSIG(status);
    }
    return run;
}

ProgramRun runExecutable(const std::string& program, const std::vector<std::string>& arguments,
                         const fs::path& workingDirectory, const std::string& input,
                         const RunOptions& options) {
    // Files rather than pipes: no deadlock however much the program prints.
    TemporaryDirectory streams;
    writeFile(streams / "stdin", input);
    const std::string inPath = streams / "stdin";
    const std::string outPath = streams / "stdout";
    const std::string errPath = streams / "stderr";

    // Made before the fork: the child only execs.
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);

    const pid_t child = ::fork();
    if (child < 0) {
        throw std::runtime_error("fork failed");
    }
    if (child == 0) {
        const int in = ::open(inPath.c_str(), O_RDONLY);
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 ||
            ::dup2(err, 2) < 0 || ::chdir(workingDirectory.c_str()) != 0) {
            ::_exit(127);
        }
        if (options.ownProcessGroup && ::setpgid(0, 0) != 0) {
            ::_exit(127);
        }
        if (options.standardErrorClosed) {
            ::close(2);
        }
        if (options.standardOutputClosed) {
            ::close(1);
        }
        if (options.inputDescriptor == -1) {
            ::close(0);
        } else if (options.inputDescriptor && ::dup2(*options.inputDescriptor, 0) < 0) {
            ::_exit(127);
        }
        if (options.outputDescriptor && ::dup2(*options.outputDescriptor, 1) < 0) {
            ::_exit(127);
        }
        for (const auto& [name, value] : options.environment) {
            ::setenv(name.c_str(), value.c_str(), 1);
        }
        if (options.fileSizeLimit) {
            const rlimit limit{*options.fileSizeLimit, *options.fileSizeLimit};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        if (options.addressSpaceLimit) {
            const rlimit limit{*options.addressSpaceLimit, *options.addressSpaceLimit};
            ::setrlimit(RLIMIT_AS, &limit);
        }
        if (options.unprivileged && ::geteuid() == 0) {
            // Opened first, and the working directory entered above, so that
            // the folders on the way need not be open to that user.
            const int programFile = ::open(program.c_str(), O_PATH | O_CLOEXEC);
            if (programFile < 0 || ::setgroups(0, nullptr) != 0 || ::setgid(unprivilegedId) != 0 ||
                ::setuid(unprivilegedId) != 0) {
                ::_exit(127);
            }
            ::fexecve(programFile, argv.data(), environ);
            ::_exit(127);
        }
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }

    if (options.ownProcessGroup) {
        // As the child does, so that the group is there before any kill of it.
        ::setpgid(child, child);
    }
    ProgramRun run = awaitEnd(child, options.timeout, options.ownProcessGroup);
    run.out = readFile(outPath);
    run.err = readFile(errPath);
    return run;
}

} // namespace

ProgramRun runProgram(const fs::path& workingDirectory, const std::string& input,
                      const RunOptions& options) {
    return runExecutable(options.program.value_or(PHARMACY_PROGRAM).string(), {}, workingDirectory,
                         input, options);
}

ProgramRun runCommand(const fs::path& program, const std::vector<std::string>& arguments,
                      const fs::path& workingDirectory, const RunOptions& options) {
    // The child changes folder before it execs, so a relative program path is resolved against
    // workingDirectory.
    return runExecutable(program.string(), arguments, workingDirectory, "", options);
}

RunningProgram::RunningProgram(const fs::path& workingDirectory) {
    int pipeEnds[2];
    // Both ends close on exec, while the dup2 copy on descriptor 0 stays open. Otherwise the
    // program would hold a write end of its own input and never see its end.
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    const std::string outPath = streams / "stdout";
    const std::string errPath = streams / "stderr";
    child = ::fork();
    if (child < 0) {
        throw std::runtime_error("fork failed");
    }
    if (child == 0) {
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || err < 0 || ::dup2(pipeEnds[0], 0) < 0 || ::dup2(out, 1) < 0 ||
            ::dup2(err, 2) < 0 || ::chdir(workingDirectory.c_str()) != 0) {
            ::_exit(127);
        }
        ::execl(PHARMACY_PROGRAM, PHARMACY_PROGRAM, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(pipeEnds[0]);
    input = pipeEnds[1];
}

RunningProgram::~RunningProgram() {
    // After finish the child is reaped and its pid may belong to another process, so it must not
    // be killed or waited for again.
    if (!ended) {
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
    }
    closeInput();
}

void RunningProgram::type(const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        // write may take only part of the text: if 4 of 10 bytes go through, the next round starts
        // at byte 4.
        const ssize_t count = ::write(input, text.data() + done, text.size() - done);
        if (count <= 0) {
            throw std::runtime_error("writing to the program failed");
        }
        done += static_cast<std::size_t>(count);
    }
}

void RunningProgram::closeInput() {
    if (input >= 0) {
        ::close(input);
        // Marks the descriptor as closed, so that the destructor can call this again after finish
        // without closing a reused number.
        input = -1;
    }
}

std::string RunningProgram::outputSoFar() const {
    return readFile(streams / "stdout");
}

void RunningProgram::signal(int number) {
    ::kill(child, number);
}

ProgramRun RunningProgram::finish(std::chrono::milliseconds timeout) {
    // End of input comes first, since a program that reads until then would otherwise run into the
    // timeout.
    closeInput();
    ProgramRun run = awaitEnd(child, timeout);
    // awaitEnd reaps the child on the timeout path too, so this holds however the run ended.
    ended = true;
    run.out = readFile(streams / "stdout");
    run.err = readFile(streams / "stderr");
    return run;
}

// Whether a run as root can become the unprivileged user; under `unshare -U
// -r` it cannot, and the tests that need it are skipped.
bool unprivilegedRunsPossible() {
    if (::geteuid() != 0) {
        return true;
    }
    static const bool possible = [] {
        const pid_t child = ::fork();
        if (child == 0) {
            ::_exit(::setgroups(0, nullptr) == 0 && ::setgid(unprivilegedId) == 0 &&
                            ::setuid(unprivilegedId) == 0
                        ? 0
                        : 1);
        }
        int status = 0;
        return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
               WEXITSTATUS(status) == 0;
    }();
    return possible;
}
