#pragma once

// Work done on threads beside the caller's, and the items handed between the
// two sides through a bounded ring, in the order of their numbers.
//
// One side produces: claim() gives the next item's number and its slot once
// the slot is free, the producer fills the slot (in storage of its own, at
// `slot`), and handOver() gives the item to the other side. That side takes
// the items in order with take(), and release() frees the slot of the one
// it took. Either side may be the caller's thread.
//
// The threads take none of the process's signals (SignalsBlocked), so that
// these reach the threads that handle them. There is one way to stop: an
// exception thrown on a thread stops the work, and is raised on the caller's
// thread at its next claim() or take(), or at finish(); the threads' own
// waits then end. One that the caller's code throws leaves through the
// destructor, which ends the threads' waits and joins the threads. A wait of
// the caller's for what no thread is left to give raises std::logic_error
// rather than waiting for ever.

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

class Worker {
public:
    struct Item {
        std::size_t number = 0; // from 0, in the order of the items
        std::size_t slot = 0;   // where its data is: its number modulo the slots
    };
    static constexpr std::size_t unbounded = std::numeric_limits<std::size_t>::max();

    // A ring of `slots` items (none for work that hands nothing over), of
    // `items` items in all unless closed before. May throw std::bad_alloc.
    explicit Worker(std::size_t slots, std::size_t items = unbounded);
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;
    ~Worker();

    // Starts up to `threads` threads, each running `work`, and says how many
    // started: fewer, or none, where the system gives no more (its
    // std::system_error or std::bad_alloc), and the caller does their share.
    // Once.
    std::size_t start(std::size_t threads, std::function<void()> work);
    // The threads started and not yet joined by finish().
    std::size_t started() const { return threads.size(); }

    // The producer's side: the next item, once its slot is free; none once
    // every item is claimed. Several producers may claim at once.
    std::optional<Item> claim();
    void handOver(std::size_t number);
    // No item after those claimed, each of which is still to be handed over.
    void close();
    // The ring turns at `slots` from now on, fewer than it had: only before
    // any item has reached them (a slot's storage that could not be had).
    void turnAt(std::size_t slots);

    // The consumer's side, one consumer: the next item in order once handed
    // over; none once every item is taken. While the caller waits for it,
    // it produces items itself with `meanwhile` where a slot is free.
    std::optional<Item> take(const std::function<void(Item)>& meanwhile = {});
    // The slot of the item taken last is free again.
    void release();

    // Closes, waits for the threads to end, and raises what one threw.
    void finish();

private:
    bool claimable() const { return claimed < end && claimed < released + ringSize; }
    Item claimLocked();
    // Whether a wait ends with nothing, the work stopped; on the caller's
    // thread, the exception a thread threw is raised instead.
    bool halted() const;
    // A wait of the caller's that no thread is left to end.
    void refuseEndlessWait() const;
    void run();

    std::size_t ringSize;
    std::vector<char> ready; // a slot's item handed over and not yet released
    std::size_t end;
    std::size_t claimed = 0;
    std::size_t released = 0;
    std::exception_ptr failure;
    bool stopping = false;
    std::size_t running = 0;
    const std::thread::id caller = std::this_thread::get_id();
    std::mutex mutex;
    std::condition_variable changed;
    std::function<void()> work;
    std::vector<std::jthread> threads;
};
