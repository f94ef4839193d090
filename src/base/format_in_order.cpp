#include "base/format_in_order.h"

#include "base/signals_blocked.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <sched.h>
#include <system_error>
#include <thread>
#include <vector>

std::size_t formattingThreads(std::size_t most) {
    cpu_set_t usable;
    CPU_ZERO(&usable);
    if (sched_getaffinity(0, sizeof usable, &usable) != 0) {
        return 0;
    }
    const auto processors = static_cast<std::size_t>(CPU_COUNT(&usable));
    return std::min(processors > 0 ? processors - 1 : 0, most);
}

void formatInOrder(std::size_t blocks, std::size_t workers,
                   const std::function<void(std::size_t block, std::string& text)>& format,
                   const std::function<void(std::string_view text)>& write) {
    workers = std::min(workers, blocks > 0 ? blocks - 1 : 0);
    // Block k is formatted into slot k % window, free once block k - window
    // is written: the memory of a few blocks, however many there are.
    const std::size_t window = 2 * (workers + 1);
    std::vector<std::string> texts(window);
    std::vector<char> done(window, 0);
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t next = 0;
    std::size_t written = 0;
    std::exception_ptr failure;
    // Formats the next block if its slot is free; false when none can be taken.
    const auto take = [&](std::unique_lock<std::mutex>& lock) {
        if (failure || next >= blocks || next >= written + window) {
            return false;
        }
        const std::size_t block = next++;
        std::string& text = texts[block % window];
        lock.unlock();
        std::exception_ptr thrown;
        try {
            text.clear();
            format(block, text);
        } catch (...) {
            thrown = std::current_exception();
        }
        lock.lock();
        if (thrown && !failure) {
            failure = thrown;
        }
        done[block % window] = 1;
        changed.notify_all();
        return true;
    };
    std::vector<std::jthread> threads;
    threads.reserve(workers);
    if (workers > 0) {
        const SignalsBlocked blocked;
        for (std::size_t i = 0; i < workers; ++i) {
            try {
                threads.emplace_back([&] {
                    std::unique_lock lock(mutex);
                    while (!failure && next < blocks) {
                        if (!take(lock)) {
                            changed.wait(lock);
                        }
                    }
                });
            } catch (const std::system_error&) {
                break; // no more threads to be had: the ones made do the work
            }
        }
    }
    std::unique_lock lock(mutex);
    while (!failure && written < blocks) {
        const std::size_t slot = written % window;
        if (done[slot] != 0) {
            done[slot] = 0;
            lock.unlock();
            try {
                write(texts[slot]);
            } catch (...) {
                // The workers stop on it, and are joined before it is raised.
                lock.lock();
                failure = std::current_exception();
                break;
            }
            lock.lock();
            ++written;
            changed.notify_all();
        } else if (!take(lock)) {
            changed.wait(lock);
        }
    }
    lock.unlock();
    changed.notify_all();
    for (std::jthread& thread : threads) {
        thread.join();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}
