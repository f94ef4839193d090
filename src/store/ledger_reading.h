#pragma once

// The reads of a ledger's bytes that its append and its readers share, each
// through the store's table of system calls.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// Reads `size` bytes at `offset` into `bytes`, again after a short read or
// EINTR; false when a read fails or the file ends first.
bool readAt(int fd, char* bytes, std::size_t size, std::uint64_t offset);
// Where the last line of the `size` bytes (more than none) of `fd` starts:
// after the last line break before the final byte.
std::optional<std::uint64_t> lastLineStart(int fd, std::uint64_t size);
// The SHA-256 of the bytes of `fd` from `start` to `size`, and of a line
// break after them when `breakAfter`.
std::optional<std::string> sha256Of(int fd, std::uint64_t start, std::uint64_t size,
                                    bool breakAfter);
