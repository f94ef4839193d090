#pragma once

#include <cstdint>

// What adviseHeapForLoad changed in the heap's settings, held for the load's
// duration: as it goes, it sets each setting it changed back to glibc's
// default, as mallopt(3) documents it (glibc gives no way to read a setting,
// so a value the environment gave is not what comes back, and glibc's own
// adjustment of its thresholds stays off, as it does once any is set).
class HeapHint {
public:
    HeapHint() = default;
    HeapHint(HeapHint&& other) noexcept;
    HeapHint(const HeapHint&) = delete;
    HeapHint& operator=(const HeapHint&) = delete;
    HeapHint& operator=(HeapHint&&) = delete;
    ~HeapHint();

private:
    friend HeapHint adviseHeapForLoad(std::uint64_t fileSize);

    bool mappedBlocksChanged = false; // M_MMAP_MAX
    bool trimThresholdChanged = false;
};

// Before loading a database file of `fileSize` bytes: lets the heap grow once
// by about what the records will take, backed by transparent huge pages where
// the system offers them, so that the load is not slowed by a page fault every
// 4 KiB. Only a hint: when any step fails, or on a C library other than glibc,
// memory is handed out as before. The heap is as before once the hint goes.
[[nodiscard]] HeapHint adviseHeapForLoad(std::uint64_t fileSize);
