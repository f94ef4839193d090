#pragma once

// Standard input read straight from its descriptor, so that a read error of
// the system ends the input instead of failing it.
//
// The standard library's file buffer turns a failed read(2) into an exception
// that std::istream catches and records as badbit, never as eofbit: a closed
// descriptor, a directory or EIO then look like a bad answer, and the retry of
// the menu read goes on for ever. This buffer reports such a read as the end
// of input, so every reading behaves there exactly as it does at the end.

#include <array>
#include <cstddef>
#include <functional>
#include <streambuf>
#include <sys/types.h>

class ConsoleInputBuffer : public std::streambuf {
public:
    // The system call that fills the buffer; a test may give one that fails.
    using ReadCall = std::function<ssize_t(int descriptor, void* bytes, std::size_t size)>;

    explicit ConsoleInputBuffer(int descriptor);
    ConsoleInputBuffer(int descriptor, ReadCall read);

protected:
    // Fills the buffer with one read of up to a block. EINTR is retried; on
    // EAGAIN (a non-blocking descriptor) it waits for input with poll(2); any
    // other error is the end of input, and no later read is tried.
    int_type underflow() override;

private:
    bool waitForInput() const;

    int descriptor;
    ReadCall read;
    bool failed = false;
    // Large blocks keep piped input fast: one system call per 64 KiB.
    std::array<char, 1 << 16> block;
};

// Puts a ConsoleInputBuffer over descriptor 0 under std::cin, wherever the
// line editor does not read the terminal. Call it once, before anything is
// read.
void installConsoleInput();
