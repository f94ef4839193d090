#pragma once

// One computation run on a thread of its own while the caller goes on, such
// as a file parsed while another loads. The thread takes none of the
// process's signals. Where no thread can be started, result() does the work.

#include "base/worker.h"

#include <functional>
#include <optional>
#include <utility>

template <class T> class BackgroundTask {
public:
    explicit BackgroundTask(std::function<T()> work) : work(std::move(work)) {
        worker.start(1, [this] { value.emplace(this->work()); });
    }
    BackgroundTask(const BackgroundTask&) = delete;
    BackgroundTask& operator=(const BackgroundTask&) = delete;
    // The worker's destructor waits for a work still running; what it threw
    // then goes unseen.
    ~BackgroundTask() = default;

    // Waits for the work and gives what it returned, or throws what it
    // threw; once only.
    T result() {
        if (worker.started() == 0) {
            return work();
        }
        worker.finish();
        return std::move(*value);
    }

private:
    std::function<T()> work;
    std::optional<T> value;
    Worker worker{0}; // last: its thread ends before the value goes
};
