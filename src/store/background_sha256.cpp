#include "store/background_sha256.h"

#include <system_error>
#include <utility>

namespace {

// Enough for the hash to keep up with the writes without holding much memory.
constexpr std::size_t mostQueued = 3;

} // namespace

BackgroundSha256::~BackgroundSha256() {
    stop();
}

void BackgroundSha256::update(std::string_view bytes) {
    if (bytes.empty()) {
        return;
    }
    if (!worker.joinable() && !alone) {
        try {
            worker = std::thread([this] { hashQueued(); });
        } catch (const std::system_error&) {
            alone = true;
        }
    }
    if (alone) {
        hash.update(bytes);
        return;
    }
    std::unique_lock lock(mutex);
    changed.wait(lock, [this] { return queued.size() < mostQueued; });
    std::vector<char> block;
    if (!spare.empty()) {
        block = std::move(spare.back());
        spare.pop_back();
    }
    lock.unlock();
    block.assign(bytes.begin(), bytes.end());
    lock.lock();
    queued.push_back(std::move(block));
    changed.notify_all();
}

void BackgroundSha256::hashQueued() {
    std::unique_lock lock(mutex);
    for (;;) {
        changed.wait(lock, [this] { return !queued.empty() || finishing; });
        if (queued.empty()) {
            return;
        }
        // The front block stays where it is while blocks are added behind it.
        const std::vector<char>& block = queued.front();
        lock.unlock();
        hash.update({block.data(), block.size()});
        lock.lock();
        spare.push_back(std::move(queued.front()));
        queued.pop_front();
        changed.notify_all();
    }
}

void BackgroundSha256::stop() {
    if (!worker.joinable()) {
        return;
    }
    {
        const std::lock_guard lock(mutex);
        finishing = true;
    }
    changed.notify_all();
    worker.join();
    finishing = false;
}

std::string BackgroundSha256::finishHex() {
    stop();
    spare.clear();
    return hash.finishHex();
}
