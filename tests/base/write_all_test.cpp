// Writing all of a buffer: short writes and EINTR are carried on, a failure
// keeps its errno, and a write that takes nothing ends with EIO.
#include "base/write_all.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// What each call of the scripted write does: take up to this many bytes, or
// fail with this errno (when `taken` is negative).
struct Step {
    ssize_t taken;
    int error = 0;
};

std::vector<Step> script;
std::size_t calls = 0;
std::string received;

ssize_t scriptedWrite(int, const void* bytes, std::size_t size) {
    if (calls >= script.size()) {
        ADD_FAILURE() << "asked to write again after the script ended";
        errno = ENOSPC;
        return -1;
    }
    const Step step = script[calls++];
    if (step.taken < 0) {
        errno = step.error;
        return -1;
    }
    const std::size_t taken = std::min(static_cast<std::size_t>(step.taken), size);
    received.append(static_cast<const char*>(bytes), taken);
    return static_cast<ssize_t>(taken);
}

TEST(WriteAll, CarriesOnOrStopsAsEachWriteAnswers) {
    const struct {
        const char* label;
        std::vector<Step> steps;
        bool complete;
        std::string written;
        int error;
    } cases[] = {
        {"one write", {{6}}, true, "abcdef", 0},
        {"short writes", {{1}, {2}, {3}}, true, "abcdef", 0},
        {"interrupted, then the rest", {{2}, {-1, EINTR}, {-1, EINTR}, {4}}, true, "abcdef", 0},
        {"a failure keeps its errno", {{2}, {-1, ENOSPC}}, false, "ab", ENOSPC},
        {"a device that takes nothing", {{3}, {0}}, false, "abc", EIO},
        {"nothing taken at once", {{0}}, false, "", EIO},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        script = c.steps;
        calls = 0;
        received.clear();
        errno = 0;
        EXPECT_EQ(writeAll(7, "abcdef", scriptedWrite), c.complete);
        EXPECT_EQ(received, c.written);
        EXPECT_EQ(calls, c.steps.size());
        if (!c.complete) {
            EXPECT_EQ(errno, c.error) << std::strerror(errno);
        }
    }
}

TEST(WriteAll, NothingToWriteMakesNoCall) {
    script = {};
    calls = 0;
    EXPECT_TRUE(writeAll(7, "", scriptedWrite));
    EXPECT_EQ(calls, 0U);
}

TEST(WriteAll, ThroughTheRealWriteToAPipe) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    const std::string bytes(10000, 'x');
    EXPECT_TRUE(writeAll(ends[1], bytes));
    ::close(ends[1]);
    std::string read;
    char block[4096];
    for (ssize_t count; (count = ::read(ends[0], block, sizeof block)) > 0;) {
        read.append(block, static_cast<std::size_t>(count));
    }
    ::close(ends[0]);
    EXPECT_EQ(read, bytes);
    // A closed descriptor: the errno of the write.
    errno = 0;
    EXPECT_FALSE(writeAll(ends[1], "x"));
    EXPECT_EQ(errno, EBADF);
}

} // namespace
