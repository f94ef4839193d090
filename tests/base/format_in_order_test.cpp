// Blocks formatted on several threads and written in order: every block once,
// in order, whatever the number of threads; a failing block stops the ones
// after it; a signal sent to the process reaches the caller's thread only.
#include "base/format_in_order.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <future>
#include <pthread.h>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::array<std::size_t, 4> workerCounts{0, 1, 3, 7};

TEST(FormatInOrder, WritesEveryBlockOnceInOrder) {
    for (const std::size_t blocks :
         {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{500}}) {
        for (const std::size_t workers : workerCounts) {
            std::vector<std::string> written;
            formatInOrder(
                blocks, workers,
                [](std::size_t block, std::string& text) {
                    // Blocks of uneven cost, so that they finish out of order.
                    text.assign(block % 13, 'x');
                    text += std::to_string(block);
                },
                [&](std::string_view text) { written.emplace_back(text); });
            ASSERT_EQ(written.size(), blocks) << workers;
            for (std::size_t k = 0; k < blocks; ++k) {
                EXPECT_EQ(written[k], std::string(k % 13, 'x') + std::to_string(k));
            }
        }
    }
}

// A block that cannot be formatted stops the output there: the blocks before
// it written in order, none after, and its error raised once all threads end.
TEST(FormatInOrder, AFailingBlockStopsTheBlocksAfterIt) {
    for (const std::size_t workers : workerCounts) {
        std::vector<std::string> writtenBlocks;
        EXPECT_THROW(formatInOrder(
                         40, workers,
                         [](std::size_t block, std::string& text) {
                             if (block == 9) {
                                 throw std::runtime_error("no room");
                             }
                             text = std::to_string(block);
                         },
                         [&](std::string_view text) { writtenBlocks.emplace_back(text); }),
                     std::runtime_error);
        ASSERT_LE(writtenBlocks.size(), 9u);
        for (std::size_t k = 0; k < writtenBlocks.size(); ++k) {
            EXPECT_EQ(writtenBlocks[k], std::to_string(k));
        }
    }
}

// A write that fails (a full disk) ends the call with its error in bounded
// time, the workers stopped, however many there are: none waits on for a
// block that will never be written.
TEST(FormatInOrder, AFailingWriteEndsTheCallWithItsError) {
    for (const std::size_t workers : workerCounts) {
        SCOPED_TRACE(workers);
        auto call = std::async(std::launch::async, [workers] {
            std::size_t writes = 0;
            try {
                formatInOrder(
                    100, workers,
                    [](std::size_t block, std::string& text) { text = std::to_string(block); },
                    [&writes](std::string_view) {
                        if (++writes == 5) {
                            throw std::runtime_error("no space");
                        }
                    });
            } catch (const std::runtime_error& error) {
                return std::string(error.what()) + " at write " + std::to_string(writes);
            }
            return std::string("no error");
        });
        ASSERT_EQ(call.wait_for(std::chrono::seconds(20)), std::future_status::ready)
            << "the call hangs";
        EXPECT_EQ(call.get(), "no space at write 5");
    }
}

std::atomic<pthread_t> handledOn{};
std::atomic<bool> handled{false};

void recordThread(int) {
    handledOn = pthread_self();
    handled = true;
}

// The menu's handlers expect its signals on the thread that reads the
// terminal: a worker sends one to the process while it formats, and the
// caller's thread is the one that takes it. The caller's mask is as before.
TEST(FormatInOrder, ASignalToTheProcessReachesTheCallersThread) {
    struct sigaction action {};
    action.sa_handler = recordThread;
    struct sigaction previous {};
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);
    sigset_t maskBefore;
    pthread_sigmask(SIG_SETMASK, nullptr, &maskBefore);
    const pthread_t caller = pthread_self();
    std::atomic<bool> sent{false};
    std::atomic<bool> workerFormatted{false};
    formatInOrder(
        60, 3,
        [&](std::size_t, std::string& text) {
            if (pthread_equal(pthread_self(), caller) == 0) {
                workerFormatted = true;
                if (!sent.exchange(true)) {
                    kill(getpid(), SIGUSR1);
                }
            }
            // The caller leaves the blocks to the workers until one has
            // formatted, however busy the machine.
            for (int wait = 0; wait < 5000 && !workerFormatted; ++wait) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            text = "x";
        },
        [](std::string_view) {});
    for (int wait = 0; wait < 5000 && !handled; ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    sigaction(SIGUSR1, &previous, nullptr);
    ASSERT_TRUE(workerFormatted);
    ASSERT_TRUE(handled);
    EXPECT_NE(pthread_equal(handledOn.load(), caller), 0);
    sigset_t maskAfter;
    pthread_sigmask(SIG_SETMASK, nullptr, &maskAfter);
    for (int signal = 1; signal < NSIG; ++signal) {
        EXPECT_EQ(sigismember(&maskAfter, signal), sigismember(&maskBefore, signal)) << signal;
    }
}

} // namespace
