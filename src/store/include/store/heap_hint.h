#pragma once

#include <cstdint>

// Before loading a database file of `fileSize` bytes: lets the heap grow once
// by about what the records will take, backed by transparent huge pages where
// the system offers them, so that the load is not slowed by a page fault every
// 4 KiB. Only a hint: when any step fails, or on a C library other than glibc,
// memory is handed out as before.
void adviseHeapForLoad(std::uint64_t fileSize);
