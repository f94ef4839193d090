#include "base/format_in_order.h"

#include "base/worker.h"

#include <algorithm>
#include <optional>
#include <sched.h>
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
    const auto formatItem = [&](Worker::Item item) {
        std::string& text = texts[item.slot];
        text.clear();
        format(item.number, text);
    };
    Worker worker(window, blocks);
    worker.start(workers, [&] {
        while (const std::optional<Worker::Item> item = worker.claim()) {
            formatItem(*item);
            worker.handOver(item->number);
        }
    });
    // The caller formats blocks too while the next to write is not ready.
    while (const std::optional<Worker::Item> item = worker.take(formatItem)) {
        write(texts[item->slot]);
        worker.release();
    }
    worker.finish();
}
