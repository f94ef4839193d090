// A computation on a thread of its own: its result or its exception at
// result(), and a thread that takes none of the process's signals.
#include "base/background_task.h"

#include <gtest/gtest.h>

#include <csignal>
#include <pthread.h>
#include <stdexcept>
#include <string>

namespace {

TEST(BackgroundTask, GivesWhatTheWorkReturnedOnAThreadOfItsOwn) {
    const pthread_t caller = pthread_self();
    BackgroundTask<std::string> task([caller] {
        return std::string(pthread_equal(pthread_self(), caller) != 0 ? "caller" : "its own");
    });
    EXPECT_EQ(task.result(), "its own");
}

TEST(BackgroundTask, ThrowsWhatTheWorkThrew) {
    BackgroundTask<int> task([]() -> int { throw std::runtime_error("no room"); });
    try {
        task.result();
        FAIL() << "nothing thrown";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "no room");
    }
}

// The work's thread blocks every signal, so that the process's signals go
// to the threads that handle them; the caller's own mask is as it was.
TEST(BackgroundTask, TheWorksThreadTakesNoSignal) {
    sigset_t callerBefore;
    pthread_sigmask(SIG_SETMASK, nullptr, &callerBefore);
    BackgroundTask<sigset_t> task([] {
        sigset_t mask;
        pthread_sigmask(SIG_SETMASK, nullptr, &mask);
        return mask;
    });
    sigset_t callerAfter;
    pthread_sigmask(SIG_SETMASK, nullptr, &callerAfter);
    const sigset_t worker = task.result();
    for (int signal = 1; signal < NSIG; ++signal) {
        // SIGKILL and SIGSTOP cannot be blocked, nor the C library's own
        // signals below SIGRTMIN.
        const bool blockable =
            signal != SIGKILL && signal != SIGSTOP && (signal < 32 || signal >= SIGRTMIN);
        if (blockable) {
            EXPECT_EQ(sigismember(&worker, signal), 1) << signal;
        }
        EXPECT_EQ(sigismember(&callerAfter, signal), sigismember(&callerBefore, signal)) << signal;
    }
}

} // namespace
