#include "heap_hint.h"

#include <utility>

#ifdef __GLIBC__

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// A smaller file loads into a few thousand pages at most: a few milliseconds
// of page faults, not worth changing how the heap grows.
constexpr std::uint64_t smallestAdvisedFile = 8 << 20;

// The records take about twice the file's bytes in memory (every text has a
// string object of 32 bytes: a lot of four ten-byte texts takes 76 bytes in
// the file and 136 in memory); two and a half times leaves room for the rest.
std::uint64_t loadEstimate(std::uint64_t fileSize) {
    // The heap's settings are ints, and twice the estimate must fit one: a
    // larger file gets part of its load advised.
    constexpr std::uint64_t largest = INT_MAX / 2;
    return std::min(fileSize / 2 * 5, largest);
}

// glibc's defaults (mallopt(3)): the number of blocks mapped apart from the
// heap at once, and the free top of the heap past which a free gives memory
// back to the system.
constexpr int defaultMappedBlocks = 65536;
constexpr int defaultTrimThreshold = 128 * 1024;

} // namespace

HeapHint::HeapHint(HeapHint&& other) noexcept
    : mappedBlocksChanged(std::exchange(other.mappedBlocksChanged, false)),
      trimThresholdChanged(std::exchange(other.trimThresholdChanged, false)) {}

HeapHint::~HeapHint() {
    if (trimThresholdChanged) {
        mallopt(M_TRIM_THRESHOLD, defaultTrimThreshold);
    }
    if (mappedBlocksChanged) {
        mallopt(M_MMAP_MAX, defaultMappedBlocks);
    }
}

HeapHint adviseHeapForLoad(std::uint64_t fileSize) {
    HeapHint hint;
    if (fileSize < smallestAdvisedFile) {
        return hint;
    }
    const std::uint64_t estimate = loadEstimate(fileSize);
    // Every block from the heap, however large, so that the largest lists (a
    // million lots of one drug take 136 MB) share its huge pages: glibc caps
    // the size above which blocks are mapped apart at 32 MiB.
    if (mallopt(M_MMAP_MAX, 0) == 0) {
        return hint;
    }
    hint.mappedBlocksChanged = true;
    // The estimate in one block: the heap grows by it once, here.
    void* const block = std::malloc(estimate);
    if (block == nullptr) {
        return HeapHint(); // `hint` goes, and blocks are mapped apart again
    }
    // Huge pages for the block's pages, which nothing has touched yet; a
    // system without transparent huge pages refuses, and 4 KiB pages it is.
    if (const long pageSize = sysconf(_SC_PAGESIZE); pageSize > 0) {
        const auto page = static_cast<std::uintptr_t>(pageSize);
        const auto begin = reinterpret_cast<std::uintptr_t>(block);
        const std::uintptr_t first = (begin + page - 1) / page * page;
        const std::uintptr_t last = (begin + estimate) / page * page;
        if (first < last) {
            madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
        }
    }
    // Freed, the block joins the heap's free top, out of which the load's
    // records are carved; no trim gives it back to the system first, as long
    // as the free top stays below twice the estimate. (A larger top pad would
    // keep it too, but would also ask the system for the estimate again at
    // every later growth, which a memory limit may refuse.)
    hint.trimThresholdChanged = mallopt(M_TRIM_THRESHOLD, static_cast<int>(2 * estimate)) != 0;
    std::free(block);
    return hint;
}

#else

HeapHint::HeapHint(HeapHint&&) noexcept {}

HeapHint::~HeapHint() = default;

HeapHint adviseHeapForLoad(std::uint64_t) {
    return {};
}

#endif
