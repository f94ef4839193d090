#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

// The threads beside the caller's that may format a large output: one fewer
// than the processors this run may use, at most `most`.
std::size_t formattingThreads(std::size_t most = 7);
// Enough threads for an output of short lines, simple to format, whose
// writing is the slower part: more would only cost memory and wake-ups.
constexpr std::size_t threadsAheadOfTheWriter = 3;

// Calls format(k, text) for k from 0 to blocks - 1, on the caller's thread
// or on up to `workers` others, and write(text) on the caller's, in the
// order of k. A few blocks at most are formatted ahead of the one written.
// The other threads take no signal: the caller's receives them as before.
// An exception of format or of write is raised here once every thread has
// stopped.
void formatInOrder(std::size_t blocks, std::size_t workers,
                   const std::function<void(std::size_t block, std::string& text)>& format,
                   const std::function<void(std::string_view text)>& write);
