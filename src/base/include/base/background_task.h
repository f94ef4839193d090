#pragma once

// One computation run on a thread of its own while the caller goes on, such
// as a file parsed while another loads. The thread takes none of the
// process's signals. Where no thread can be started, result() does the work.

#include "base/signals_blocked.h"

#include <functional>
#include <future>
#include <new>
#include <system_error>
#include <utility>

template <class T> class BackgroundTask {
public:
    explicit BackgroundTask(std::function<T()> work) : work(std::move(work)) {
        try {
            const SignalsBlocked blocked;
            running = std::async(std::launch::async, this->work);
        } catch (const std::system_error&) {
            // done by result()
        } catch (const std::bad_alloc&) {
        }
    }
    BackgroundTask(const BackgroundTask&) = delete;
    BackgroundTask& operator=(const BackgroundTask&) = delete;
    // The future's own destructor waits for a work still running.
    ~BackgroundTask() = default;

    // Waits for the work and gives what it returned, or throws what it
    // threw; once only.
    T result() { return running.valid() ? running.get() : work(); }

private:
    std::function<T()> work;
    std::future<T> running;
};
