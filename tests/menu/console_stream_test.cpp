// The buffer under standard input: what it hands on, how each kind of read
// failure ends up, and the waits it must make on real descriptors.
#include "console_stream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <functional>
#include <future>
#include <istream>
#include <iterator>
#include <optional>
#include <pthread.h>
#include <string>
#include <thread>
#include <unistd.h>

using namespace std::string_literals;

namespace {

constexpr std::size_t blockSize = 1 << 16;

// A read that can be failed with a chosen errno at chosen calls, and counts
// its calls and the errors the system gave.
class ReadCalls {
public:
    // Each entry is the outcome of one call in turn: an errno to fail with,
    // or none to let the system's read run. Further calls run the system's.
    explicit ReadCalls(std::deque<std::optional<int>> planned = {}) : planned(std::move(planned)) {}

    ConsoleInputBuffer::ReadCall call() {
        return [this](int descriptor, void* bytes, std::size_t size) -> ssize_t {
            ++calls;
            // A buffer that retries for ever must still end, and be seen to.
            if (calls > callLimit) {
                return 0;
            }
            if (!planned.empty()) {
                const std::optional<int> failure = planned.front();
                planned.pop_front();
                if (failure) {
                    errno = *failure;
                    return -1;
                }
            }
            const ssize_t count = ::read(descriptor, bytes, size);
            if (count < 0) {
                lastError = errno;
                if (errno == EINTR) {
                    ++interrupted;
                }
                if (errno == EAGAIN) {
                    ++wouldBlock;
                }
            }
            return count;
        };
    }

    static constexpr int callLimit = 1000;
    std::deque<std::optional<int>> planned;
    std::atomic<int> calls = 0;
    std::atomic<int> interrupted = 0;
    std::atomic<int> wouldBlock = 0;
    std::atomic<int> lastError = 0;
};

struct Pipe {
    Pipe(int flags = 0) {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC | flags) != 0) {
            std::abort();
        }
        readEnd = ends[0];
        writeEnd = ends[1];
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    ~Pipe() {
        closeRead();
        closeWrite();
    }
    void write(const std::string& bytes) const {
        ASSERT_EQ(::write(writeEnd, bytes.data(), bytes.size()),
                  static_cast<ssize_t>(bytes.size()));
    }
    void closeRead() {
        if (readEnd >= 0) {
            ::close(readEnd);
            readEnd = -1;
        }
    }
    void closeWrite() {
        if (writeEnd >= 0) {
            ::close(writeEnd);
            writeEnd = -1;
        }
    }
    int readEnd = -1;
    int writeEnd = -1;
};

// What a word reading and then an answer line see, and the stream's state.
struct Readings {
    std::string word = "before";
    std::string line = "before";
    bool wordRead = false;
    bool eof = false;
    bool bad = false;
};

Readings readWordAndLine(std::streambuf& buffer) {
    std::istream in(&buffer);
    Readings seen;
    seen.wordRead = static_cast<bool>(in >> seen.word);
    std::getline(in >> std::ws, seen.line);
    seen.eof = in.eof();
    seen.bad = in.bad();
    return seen;
}

std::string everyByte(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>(i * 7 % 256);
    }
    return bytes;
}

TEST(ConsoleInputBuffer, HandsOnEveryByteInWholeBlocks) {
    const struct {
        const char* what;
        std::size_t size;
        int reads; // the last one finds the end
    } cases[] = {
        {"nothing", 0, 1},
        {"one byte", 1, 2},
        {"exactly one block", blockSize, 2},
        {"a block and a byte", blockSize + 1, 3},
        {"three and a half blocks", 3 * blockSize + blockSize / 2, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string bytes = everyByte(c.size);
        char name[] = "/tmp/console-stream-XXXXXX";
        const int file = ::mkstemp(name);
        ASSERT_GE(file, 0);
        ::unlink(name);
        ASSERT_EQ(::write(file, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        ASSERT_EQ(::lseek(file, 0, SEEK_SET), 0);

        ReadCalls reads;
        ConsoleInputBuffer buffer(file, reads.call());
        std::istream in(&buffer);
        const std::string seen(std::istreambuf_iterator<char>(in), {});
        EXPECT_EQ(seen, bytes);
        EXPECT_EQ(reads.calls, c.reads);
        ::close(file);
    }
}

// A line longer than the limit is the end of input: the lines before it are
// handed on, none of its bytes are, and nothing more is read.
TEST(ConsoleInputBuffer, LineLongerThanTheLimitIsTheEndOfInput) {
    const std::string longLine(3 * blockSize, 'x');
    const struct {
        const char* what;
        std::size_t limit;
        std::string input;
        std::string handedOn;
    } cases[] = {
        {"lines at the limit", 3, "abc\nde\nfgh", "abc\nde\nfgh"},
        {"a line one past the limit", 3, "abc\nabcd\nab\n", "abc\n"},
        {"the first line past the limit", 3, "abcd\n", ""},
        {"a last line without a break past the limit", 3, "ab\nabcd", "ab\n"},
        {"a line of three blocks at the limit", 3 * blockSize, "a\n" + longLine + "\nb",
         "a\n" + longLine + "\nb"},
        {"a line of three blocks past the limit", 3 * blockSize - 1, "a\n" + longLine + "\nb\n",
         "a\n"},
        {"a line of three blocks past the limit, no break", 3 * blockSize - 1, "a\n" + longLine,
         "a\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        char name[] = "/tmp/console-stream-XXXXXX";
        const int file = ::mkstemp(name);
        ASSERT_GE(file, 0);
        ::unlink(name);
        ASSERT_EQ(::write(file, c.input.data(), c.input.size()),
                  static_cast<ssize_t>(c.input.size()));
        ASSERT_EQ(::lseek(file, 0, SEEK_SET), 0);
        ReadCalls reads;
        ConsoleInputBuffer buffer(file, reads.call(), c.limit);
        std::istream in(&buffer);
        const std::string seen(std::istreambuf_iterator<char>(in), {});
        EXPECT_TRUE(seen == c.handedOn) << seen.size() << " bytes handed on";
        // Once cut, the end stays: no further read is made.
        const int calls = reads.calls;
        std::istream again(&buffer);
        std::string word;
        EXPECT_FALSE(again >> word);
        if (seen != c.input) {
            EXPECT_EQ(reads.calls, calls);
        }
        ::close(file);
    }
}

// Injected failures of the read: a retried one is invisible, any other is the
// end of the input, after whatever came before it, and is not tried again.
TEST(ConsoleInputBuffer, ReadErrorsEndTheInputAndEintrIsRetried) {
    const struct {
        const char* what;
        std::deque<std::optional<int>> planned;
        std::string input; // in the pipe, which is then closed
        Readings expected;
        int calls; // calls of the read, that of a word asked for afterwards included
    } cases[] = {
        {"EINTR twice before the data",
         {EINTR, EINTR},
         "Aspirin 500\n",
         {"Aspirin", "500", true, false, false},
         4},
        {"EIO at once", {EIO}, "Aspirin 500\n", {"before", "before", false, true, false}, 1},
        {"EBADF at once", {EBADF}, "x\n", {"before", "before", false, true, false}, 1},
        {"EIO after a word",
         {std::nullopt, EIO},
         "Aspirin",
         {"Aspirin", "before", true, true, false},
         2},
        {"EISDIR after a word and its line",
         {std::nullopt, EISDIR},
         "Aspirin 500 mg",
         {"Aspirin", "500 mg", true, true, false},
         2},
        {"EINTR after the data, then the end",
         {std::nullopt, EINTR},
         "Aspirin",
         {"Aspirin", "before", true, true, false},
         4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Pipe pipe;
        pipe.write(c.input);
        pipe.closeWrite();
        ReadCalls reads(c.planned);
        ConsoleInputBuffer buffer(pipe.readEnd, reads.call());

        const Readings seen = readWordAndLine(buffer);
        EXPECT_EQ(seen.word, c.expected.word);
        EXPECT_EQ(seen.line, c.expected.line);
        EXPECT_EQ(seen.wordRead, c.expected.wordRead);
        EXPECT_EQ(seen.eof, c.expected.eof);
        EXPECT_EQ(seen.bad, c.expected.bad);

        // A fresh stream over the buffer, as after clear(): still the end.
        std::istream in(&buffer);
        std::string after = "kept";
        EXPECT_FALSE(in >> after);
        EXPECT_TRUE(in.eof());
        EXPECT_FALSE(in.bad());
        EXPECT_EQ(after, "kept");
        EXPECT_EQ(reads.calls, c.calls);
    }
}

// Runs `body` in a thread while `drive` runs in this one, and fails the test
// instead of hanging when the body does not end in time; `release` then
// unblocks it.
template <class Body>
void endsInTime(Body body, const std::function<void()>& drive,
                const std::function<void()>& release) {
    auto running = std::async(std::launch::async, body);
    drive();
    if (running.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        ADD_FAILURE() << "the read did not end";
        release();
    }
    running.get();
}

// Calls `done` until it holds, doing `step` before each look; false when it
// still does not hold after a long while.
template <class Done, class Step> bool waitUntil(Done done, Step step) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        step();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Real descriptors whose reads fail: each is the end of input at once, with
// the error the system gave, and is read once.
TEST(ConsoleInputBuffer, FailingDescriptorsAreTheEndOfInput) {
    struct Opened {
        int descriptor;
        int error;
    };
    const struct {
        const char* what;
        Opened (*open)();
    } cases[] = {
        {"a closed descriptor",
         [] {
             const int descriptor = ::dup(0);
             ::close(descriptor);
             return Opened{descriptor, EBADF};
         }},
        {"a folder",
         [] {
             return Opened{::open("/", O_RDONLY | O_CLOEXEC), EISDIR};
         }},
        // Reading the controlling side of a pseudo-terminal fails with EIO
        // once its terminal side has closed, as a terminal does for a
        // background job that may not read it.
        {"a pseudo-terminal whose other side has closed",
         [] {
             const int controller = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
             if (controller < 0 || ::grantpt(controller) != 0 || ::unlockpt(controller) != 0) {
                 return Opened{-1, 0};
             }
             const int terminal = ::open(::ptsname(controller), O_RDWR | O_NOCTTY | O_CLOEXEC);
             if (terminal < 0) {
                 return Opened{-1, 0};
             }
             ::close(terminal);
             return Opened{controller, EIO};
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Opened opened = c.open();
        if (opened.error != EBADF) {
            ASSERT_GE(opened.descriptor, 0) << std::strerror(errno);
        }
        ReadCalls reads;
        ConsoleInputBuffer buffer(opened.descriptor, reads.call());
        Readings seen;
        endsInTime([&] { seen = readWordAndLine(buffer); }, [] {}, [] {});
        EXPECT_EQ(seen.word, "before");
        EXPECT_EQ(seen.line, "before");
        EXPECT_TRUE(seen.eof);
        EXPECT_FALSE(seen.bad);
        EXPECT_EQ(reads.calls, 1);
        EXPECT_EQ(reads.lastError, opened.error);
        if (opened.error != EBADF) {
            ::close(opened.descriptor);
        }
    }
}

extern "C" void ignoreSignal(int) {}

// A signal whose handler does not restart the read interrupts it; the read is
// made again and gets what comes later.
TEST(ConsoleInputBuffer, ReadInterruptedBySignalIsMadeAgain) {
    struct sigaction handler {};
    handler.sa_handler = ignoreSignal;
    sigemptyset(&handler.sa_mask);
    handler.sa_flags = 0; // no SA_RESTART
    struct sigaction previous {};
    ASSERT_EQ(::sigaction(SIGUSR1, &handler, &previous), 0);

    Pipe pipe;
    ReadCalls reads;
    ConsoleInputBuffer buffer(pipe.readEnd, reads.call());
    Readings seen;
    std::atomic<bool> started = false;
    pthread_t reader{};
    endsInTime(
        [&] {
            reader = ::pthread_self();
            started = true;
            seen = readWordAndLine(buffer);
        },
        [&] {
            // Signals until one has cut a read short, then the data.
            EXPECT_TRUE(waitUntil([&] { return started.load(); }, [] {}));
            EXPECT_TRUE(waitUntil([&] { return reads.interrupted > 0; },
                                  [&] { ::pthread_kill(reader, SIGUSR1); }));
            pipe.write("later line\n");
        },
        [&] { pipe.closeWrite(); });
    ASSERT_EQ(::sigaction(SIGUSR1, &previous, nullptr), 0);
    EXPECT_EQ(seen.word, "later");
    EXPECT_EQ(seen.line, "line");
    EXPECT_FALSE(seen.eof);
    EXPECT_GE(reads.interrupted, 1);
}

// A descriptor in non-blocking mode with nothing in it yet: the buffer waits
// for the data instead of ending the input, and reads only once it is there.
TEST(ConsoleInputBuffer, NonBlockingDescriptorIsWaitedFor) {
    Pipe pipe(O_NONBLOCK);
    ReadCalls reads;
    ConsoleInputBuffer buffer(pipe.readEnd, reads.call());
    Readings seen;
    endsInTime([&] { seen = readWordAndLine(buffer); },
               [&] {
                   EXPECT_TRUE(waitUntil([&] { return reads.wouldBlock > 0; }, [] {}));
                   pipe.write("later line\n");
               },
               [&] { pipe.closeWrite(); });
    EXPECT_EQ(seen.word, "later");
    EXPECT_EQ(seen.line, "line");
    EXPECT_FALSE(seen.eof);
    // The read that would block, then the one after the wait: no busy loop.
    EXPECT_EQ(reads.wouldBlock, 1);
    EXPECT_EQ(reads.calls, 2);
}

} // namespace
