#include "base/worker.h"

#include "base/signals_blocked.h"

#include <new>
#include <stdexcept>
#include <system_error>
#include <utility>

Worker::Worker(std::size_t slots, std::size_t items) : ringSize(slots), ready(slots), end(items) {}

Worker::~Worker() {
    {
        const std::lock_guard lock(mutex);
        stopping = true;
    }
    changed.notify_all();
    threads.clear(); // each joined
}

std::size_t Worker::start(std::size_t count, std::function<void()> body) {
    work = std::move(body);
    try {
        threads.reserve(count);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    const SignalsBlocked blocked;
    for (std::size_t k = 0; k < count; ++k) {
        // Counted first: a thread may end before emplace_back returns.
        {
            const std::lock_guard lock(mutex);
            ++running;
        }
        try {
            threads.emplace_back([this] { run(); });
        } catch (const std::system_error&) {
            const std::lock_guard lock(mutex);
            --running;
            break; // no more threads to be had: the ones made do the work
        } catch (const std::bad_alloc&) {
            const std::lock_guard lock(mutex);
            --running;
            break;
        }
    }
    return threads.size();
}

void Worker::run() {
    std::exception_ptr thrown;
    try {
        work();
    } catch (...) {
        thrown = std::current_exception();
    }
    {
        // Both at once: a wait that finds no thread running finds the failure.
        const std::lock_guard lock(mutex);
        if (thrown && !failure) {
            failure = thrown;
        }
        --running;
    }
    changed.notify_all();
}

bool Worker::halted() const {
    if (failure && std::this_thread::get_id() == caller) {
        std::rethrow_exception(failure);
    }
    return failure || stopping;
}

void Worker::refuseEndlessWait() const {
    if (running == 0 && std::this_thread::get_id() == caller) {
        throw std::logic_error("a worker's threads ended with items still to hand over");
    }
}

Worker::Item Worker::claimLocked() {
    const std::size_t number = claimed++;
    return {number, number % ringSize};
}

std::optional<Worker::Item> Worker::claim() {
    std::unique_lock lock(mutex);
    for (;;) {
        if (halted() || claimed >= end) {
            return std::nullopt;
        }
        if (claimable()) {
            return claimLocked();
        }
        refuseEndlessWait();
        changed.wait(lock);
    }
}

void Worker::handOver(std::size_t number) {
    {
        const std::lock_guard lock(mutex);
        ready[number % ringSize] = 1;
    }
    changed.notify_all();
}

void Worker::close() {
    {
        const std::lock_guard lock(mutex);
        end = claimed;
    }
    changed.notify_all();
}

void Worker::turnAt(std::size_t slots) {
    const std::lock_guard lock(mutex);
    ringSize = slots;
}

std::optional<Worker::Item> Worker::take(const std::function<void(Item)>& meanwhile) {
    std::unique_lock lock(mutex);
    for (;;) {
        if (halted() || released >= end) {
            return std::nullopt;
        }
        const std::size_t slot = released % ringSize;
        if (ready[slot] != 0) {
            return Item{released, slot};
        }
        if (meanwhile && claimable()) {
            const Item item = claimLocked();
            lock.unlock();
            meanwhile(item);
            lock.lock();
            ready[item.slot] = 1; // only this consumer waits for it
            continue;
        }
        refuseEndlessWait();
        changed.wait(lock);
    }
}

void Worker::release() {
    {
        const std::lock_guard lock(mutex);
        ready[released % ringSize] = 0;
        ++released;
    }
    changed.notify_all();
}

void Worker::finish() {
    close();
    for (std::jthread& thread : threads) {
        thread.join();
    }
    threads.clear();
    if (failure) {
        std::rethrow_exception(failure);
    }
}
