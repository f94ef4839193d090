// Work handed between the caller and threads of a worker's own: every item
// once and in order, from a slot not filled again before it is released; an
// exception of either side delivered to the caller with every thread ended;
// threads that take no signal; threads that cannot be had, their share done
// by the caller.
#include "base/worker.h"

#include "failing_allocation.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <csignal>
#include <functional>
#include <numeric>
#include <pthread.h>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

std::vector<std::size_t> numbersTo(std::size_t count) {
    std::vector<std::size_t> numbers(count);
    std::iota(numbers.begin(), numbers.end(), std::size_t{0});
    return numbers;
}

// The caller fills a ring of three slots far faster than the thread reads
// them: a slot filled again before its item is released would show there as
// a later number.
TEST(Worker, AThreadTakesEveryItemInOrderFromASlotNotFilledTooSoon) {
    constexpr std::size_t items = 3000;
    std::array<std::size_t, 3> slots{};
    std::vector<std::size_t> taken;
    Worker worker(slots.size());
    ASSERT_EQ(worker.start(1,
                           [&] {
                               while (const std::optional<Worker::Item> item = worker.take()) {
                                   std::this_thread::yield(); // the caller runs ahead meanwhile
                                   taken.push_back(slots[item->slot]);
                                   worker.release();
                               }
                           }),
              1u);
    for (std::size_t k = 0; k < items; ++k) {
        const std::optional<Worker::Item> item = worker.claim();
        ASSERT_TRUE(item);
        ASSERT_EQ(item->number, k);
        slots[item->slot] = k;
        worker.handOver(k);
    }
    worker.finish();
    EXPECT_EQ(taken, numbersTo(items));
}

// Several threads fill the items and the caller takes them in order, filling
// some itself while it waits. For k = 1, 2, ... the k-th allocation of the
// start fails: fewer threads, or none, and the caller's share grows; the
// items are the same.
TEST(Worker, ItemsFilledOnSeveralThreadsReachTheCallerInOrder) {
    constexpr std::size_t items = 2000;
    bool fewerStarted = false;
    for (const std::size_t threads : {0u, 1u, 3u}) {
        for (std::size_t k = 0;; ++k) {
            SCOPED_TRACE(std::to_string(threads) + " threads, allocation " + std::to_string(k) +
                         " of the start fails");
            std::array<std::size_t, 4> slots{};
            std::vector<std::size_t> taken;
            taken.reserve(items);
            Worker worker(slots.size(), items);
            const std::function<void(Worker::Item)> fill = [&](Worker::Item item) {
                slots[item.slot] = 3 * item.number;
            };
            failing_allocation::failAt(k);
            const std::size_t started = worker.start(threads, [&] {
                while (const std::optional<Worker::Item> item = worker.claim()) {
                    fill(*item);
                    worker.handOver(item->number);
                }
            });
            const bool failedOne = k > 0 && failing_allocation::made() >= k;
            failing_allocation::failAt(0);
            EXPECT_LE(started, threads);
            fewerStarted = fewerStarted || started < threads;
            while (const std::optional<Worker::Item> item = worker.take(fill)) {
                taken.push_back(slots[item->slot] / 3);
                worker.release();
            }
            worker.finish();
            EXPECT_EQ(taken, numbersTo(items));
            if (!failedOne && k > 0) {
                break;
            }
        }
    }
    EXPECT_TRUE(fewerStarted);
}

// Either side throws as it comes to item 7, on the thread or on the caller's:
// the exception reaches the caller (a thread's at the caller's next claim or
// take, before the caller could run far ahead), and every thread ends. Not
// timed: a wait that never ended would leave the test running.
TEST(Worker, AnExceptionOfEitherSideReachesTheCallerAndEndsTheThreads) {
    constexpr std::size_t items = 1000;
    constexpr std::size_t failing = 7;
    constexpr std::size_t slots = 2;
    const struct {
        const char* name;
        bool callerProduces;
        bool threadThrows;
    } cases[] = {
        {"the thread consumes and throws", true, true},
        {"the caller produces and throws", true, false},
        {"threads produce and one throws", false, true},
        {"the caller consumes and throws", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::size_t> consumed;
        std::size_t produced = 0;
        std::atomic<std::size_t> threadsEnded{0};
        const auto atItem = [&](std::size_t number, bool onThread) {
            if (number == failing && onThread == c.threadThrows) {
                throw std::runtime_error(onThread ? "thrown on the thread"
                                                  : "thrown by the caller");
            }
        };
        std::string delivered;
        try {
            Worker worker(slots, items);
            if (c.callerProduces) {
                ASSERT_EQ(worker.start(1,
                                       [&] {
                                           while (const auto item = worker.take()) {
                                               atItem(item->number, true);
                                               consumed.push_back(item->number);
                                               worker.release();
                                           }
                                           ++threadsEnded;
                                       }),
                          1u);
                while (const std::optional<Worker::Item> item = worker.claim()) {
                    atItem(item->number, false);
                    worker.handOver(item->number);
                    ++produced;
                }
            } else {
                ASSERT_EQ(worker.start(3,
                                       [&] {
                                           while (const auto item = worker.claim()) {
                                               atItem(item->number, true);
                                               worker.handOver(item->number);
                                           }
                                           ++threadsEnded;
                                       }),
                          3u);
                while (const std::optional<Worker::Item> item = worker.take()) {
                    atItem(item->number, false);
                    consumed.push_back(item->number);
                    worker.release();
                }
            }
            worker.finish();
        } catch (const std::runtime_error& error) {
            delivered = error.what();
        }
        EXPECT_EQ(delivered, c.threadThrows ? "thrown on the thread" : "thrown by the caller");
        // The thread that threw ends by its exception, the others by their
        // wait that ends; all are joined once the worker is gone.
        const std::size_t threads = c.callerProduces ? 1 : 3;
        EXPECT_EQ(threadsEnded.load(), c.threadThrows ? threads - 1 : threads);
        // In order, and none at or after the failing item.
        ASSERT_LE(consumed.size(), failing);
        EXPECT_EQ(consumed, numbersTo(consumed.size()));
        if (c.callerProduces) {
            // A failure of the thread stops the caller at its next claim:
            // it fills no more than the ring holds past the failing item.
            EXPECT_LE(produced, failing + slots);
        }
    }
}

// A wait that only a thread could end, once no thread is left, raises
// instead of waiting for ever: a consumer that ended without taking.
TEST(Worker, ACallersWaitThatNoThreadIsLeftToEndRaises) {
    Worker worker(2);
    ASSERT_EQ(worker.start(1, [] {}), 1u);
    const auto fillOne = [&] {
        const std::optional<Worker::Item> item = worker.claim();
        worker.handOver(item->number);
    };
    fillOne();
    fillOne();
    EXPECT_THROW(fillOne(), std::logic_error);
}

// The threads block every signal, so that the process's signals go to the
// threads that handle them; the caller's own mask is as it was.
TEST(Worker, ItsThreadsTakeNoSignal) {
    sigset_t callerBefore;
    pthread_sigmask(SIG_SETMASK, nullptr, &callerBefore);
    sigset_t seen;
    sigemptyset(&seen);
    Worker worker(0);
    ASSERT_EQ(worker.start(1, [&seen] { pthread_sigmask(SIG_SETMASK, nullptr, &seen); }), 1u);
    sigset_t callerAfter;
    pthread_sigmask(SIG_SETMASK, nullptr, &callerAfter);
    worker.finish();
    for (int signal = 1; signal < NSIG; ++signal) {
        // SIGKILL and SIGSTOP cannot be blocked, nor the C library's own
        // signals below SIGRTMIN.
        const bool blockable =
            signal != SIGKILL && signal != SIGSTOP && (signal < 32 || signal >= SIGRTMIN);
        if (blockable) {
            EXPECT_EQ(sigismember(&seen, signal), 1) << signal;
        }
        EXPECT_EQ(sigismember(&callerAfter, signal), sigismember(&callerBefore, signal)) << signal;
    }
}

} // namespace
