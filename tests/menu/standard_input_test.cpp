// The built program on standard inputs that fail: no descriptor at all, a
// folder, a non-blocking pipe that is fed later, and a socket whose read fails
// after any part of a session. A read error must end the run exactly as the
// end of input does at the same point.
#include "expected_output.h"
#include "run_program.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::string streamClosed = "Stream has been closed\n";

// A run ended by the end of input at its first reading.
void expectClosedAtOnce(const ProgramRun& run, const fs::path& work) {
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.out, startQuestion + menu + closing);
    EXPECT_EQ(run.err, streamClosed);
    EXPECT_TRUE(fs::is_empty(work));
}

TEST(StandardInput, ClosedDescriptorEndsTheInput) {
    TemporaryDirectory work;
    RunOptions options;
    options.inputDescriptor = -1;
    options.timeout = std::chrono::seconds(10);
    expectClosedAtOnce(runProgram(work.path(), "", options), work.path());
}

TEST(StandardInput, FolderEndsTheInput) {
    TemporaryDirectory work;
    const int folder = ::open("/", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    RunOptions options;
    options.inputDescriptor = folder;
    options.timeout = std::chrono::seconds(10);
    const ProgramRun run = runProgram(work.path(), "", options);
    ::close(folder);
    expectClosedAtOnce(run, work.path());
}

// The answers come a while after the program started, so that it meets an
// empty non-blocking pipe first; it must wait for them, not give up.
TEST(StandardInput, NonBlockingPipeIsWaitedFor) {
    TemporaryDirectory work;
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
    std::jthread feeder([writeEnd = ends[1]] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const std::string answers = "n\n11\n";
        [[maybe_unused]] const ssize_t written = ::write(writeEnd, answers.data(), answers.size());
        ::close(writeEnd);
    });
    RunOptions options;
    options.inputDescriptor = ends[0];
    options.timeout = std::chrono::seconds(20);
    const ProgramRun run = runProgram(work.path(), "", options);
    feeder.join();
    ::close(ends[0]);

    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.out, startQuestion + menu + closing);
    EXPECT_EQ(run.err, "");
}

// One end of a connected pair of local sockets that holds `bytes`, and whose
// read after them fails with ECONNRESET: its peer is closed with data it never
// read. Returns -1 if the pair cannot be made.
int socketFailingAfter(const std::string& bytes) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        return -1;
    }
    const char unread = 'u';
    const bool filled = ::write(ends[0], &unread, 1) == 1 &&
                        (bytes.empty() || ::write(ends[1], bytes.data(), bytes.size()) ==
                                              static_cast<ssize_t>(bytes.size()));
    ::close(ends[1]);
    if (!filled) {
        ::close(ends[0]);
        return -1;
    }
    return ends[0];
}

TEST(StandardInput, SocketFailsAfterItsBytes) {
    const int socket = socketFailingAfter("abc");
    ASSERT_GE(socket, 0);
    char bytes[8];
    EXPECT_EQ(::read(socket, bytes, sizeof bytes), 3);
    EXPECT_EQ(::read(socket, bytes, sizeof bytes), -1);
    EXPECT_EQ(errno, ECONNRESET);
    ::close(socket);
}

// Every reading of the menu and the prompts: the start-up word, the menu
// read, answer lines, integer answers, the composition quantity as an integer
// word with a retry, then a save and the final choice.
const std::string session = "n\n"
                            "1\nAspirin\ntablet\nacid\nabc\n500\nq\npain\noral;rectal\nulcer\n"
                            "Lab B\nRoad\n7\n2019/01/01\n2024/01/01\n"
                            "5\nAspirin\nL1\n2023/01/01\n2025/01/01\n3\n"
                            "8\nAspirin\n1\n"
                            "9\n"
                            "10\n";

struct Outcome {
    ProgramRun run;
    std::string database; // pharmacy.cereal after the run
    std::vector<std::string> reports;
};

Outcome runInFreshFolder(const std::string& input, const RunOptions& options) {
    TemporaryDirectory work;
    fs::create_directory(work / "out_of_stock");
    Outcome outcome{
        runProgram(work.path(), input, options), readFile(work / "pharmacy.cereal"), {}};
    for (const auto& report : fs::directory_iterator(work / "out_of_stock")) {
        outcome.reports.push_back(readFile(report.path()));
    }
    return outcome;
}

TEST(StandardInput, ReadErrorAfterAnyPartOfSessionActsAsItsEnd) {
    std::vector<Outcome> ended(session.size() + 1);
    std::vector<Outcome> failed(session.size() + 1);
    std::atomic<std::size_t> next = 0;
    auto worker = [&] {
        RunOptions options;
        options.timeout = std::chrono::seconds(10);
        for (std::size_t cut = next++; cut < ended.size(); cut = next++) {
            const std::string input = session.substr(0, cut);
            ended[cut] = runInFreshFolder(input, options);
            RunOptions failing = options;
            failing.inputDescriptor = socketFailingAfter(input);
            if (*failing.inputDescriptor >= 0) {
                failed[cut] = runInFreshFolder("", failing);
                ::close(*failing.inputDescriptor);
            }
        }
    };
    std::vector<std::jthread> workers(std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
    for (std::jthread& thread : workers) {
        thread = std::jthread(worker);
    }
    workers.clear(); // joins

    for (std::size_t cut = 0; cut < ended.size(); ++cut) {
        SCOPED_TRACE("read error after " + std::to_string(cut) + " bytes");
        const Outcome& expected = ended[cut];
        const Outcome& seen = failed[cut];
        ASSERT_FALSE(expected.run.timedOut);
        ASSERT_FALSE(seen.run.timedOut);
        EXPECT_EQ(seen.run.signal, 0);
        EXPECT_EQ(seen.run.exitStatus, expected.run.exitStatus);
        EXPECT_EQ(seen.run.err, expected.run.err);
        EXPECT_EQ(seen.run.out, expected.run.out);
        EXPECT_EQ(seen.database, expected.database);
        EXPECT_EQ(seen.reports, expected.reports);
    }
    // The session itself ends through its final choice.
    EXPECT_EQ(ended.back().run.exitStatus, 0);
    EXPECT_EQ(ended.back().reports.size(), 1u);
}

} // namespace
