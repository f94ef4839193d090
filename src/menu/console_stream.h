#pragma once

// Standard input read straight from its descriptor, so that a read error of
// the system ends the input instead of failing it.
//
// The standard library's file buffer turns a failed read(2) into an exception
// that std::istream catches and records as badbit, never as eofbit: a closed
// descriptor, a directory or EIO then look like a bad answer, and the retry of
// the menu read goes on for ever. This buffer reports such a read as the end
// of input, so every reading behaves there exactly as it does at the end.

#include <cstddef>
#include <functional>
#include <streambuf>
#include <sys/types.h>
#include <vector>

// The longest answer line, without its line break: a longer line is the end
// of input, and none of it is an answer (an endless line must not take all
// the memory there is).
inline constexpr std::size_t answerLineLimit = std::size_t{16} << 20;

class ConsoleInputBuffer : public std::streambuf {
public:
    // The system call that fills the buffer; a test may give one that fails.
    using ReadCall = std::function<ssize_t(int descriptor, void* bytes, std::size_t size)>;

    explicit ConsoleInputBuffer(int descriptor);
    ConsoleInputBuffer(int descriptor, ReadCall read, std::size_t lineLimit = answerLineLimit);

protected:
    // Hands on whole lines only: reads a block at a time until a line break
    // comes, then every complete line read. EINTR is retried; on EAGAIN (a
    // non-blocking descriptor) it waits for input with poll(2); any other
    // error is the end of input, after the line under way, and no later read
    // is tried. A line longer than the limit, or one that finds no memory, is
    // the end of input, before any of it.
    int_type underflow() override;

private:
    bool waitForInput() const;
    // Makes [0, end) the bytes handed on.
    int_type handOn(std::size_t end);

    int descriptor;
    ReadCall read;
    std::size_t lineLimit;
    bool failed = false;
    bool ended = false;
    bool endPending = false;
    // [0, handed) is handed on, [handed, filled) the line under way. Large
    // blocks keep piped input fast: one system call per 64 KiB.
    std::vector<char> bytes;
    std::size_t handed = 0;
    std::size_t filled = 0;
    static constexpr std::size_t blockSize = 1 << 16;
};

// Puts a ConsoleInputBuffer over descriptor 0 under std::cin, wherever the
// line editor does not read the terminal. Call it once, before anything is
// read.
void installConsoleInput();
