#include "console_stream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <new>
#include <poll.h>
#include <unistd.h>
#include <utility>

ConsoleInputBuffer::ConsoleInputBuffer(int descriptor)
    : ConsoleInputBuffer(descriptor, [](int fd, void* bytes, std::size_t size) {
          return ::read(fd, bytes, size);
      }) {}

ConsoleInputBuffer::ConsoleInputBuffer(int descriptor, ReadCall read, std::size_t lineLimit)
    : descriptor(descriptor), read(std::move(read)), lineLimit(lineLimit) {}

ConsoleInputBuffer::int_type ConsoleInputBuffer::handOn(std::size_t end) {
    handed = end;
    setg(bytes.data(), bytes.data(), bytes.data() + end);
    return end == 0 ? traits_type::eof() : traits_type::to_int_type(*gptr());
}

ConsoleInputBuffer::int_type ConsoleInputBuffer::underflow() {
    if (gptr() < egptr()) {
        return traits_type::to_int_type(*gptr());
    }
    if (ended || std::exchange(endPending, false)) {
        return traits_type::eof();
    }
    // The line under way moves to the front.
    std::copy(bytes.begin() + static_cast<std::ptrdiff_t>(handed),
              bytes.begin() + static_cast<std::ptrdiff_t>(filled), bytes.begin());
    filled -= handed;
    handed = 0;
    setg(nullptr, nullptr, nullptr);
    while (!failed) {
        try {
            if (bytes.size() < filled + blockSize) {
                bytes.resize(filled + blockSize);
            }
        } catch (const std::bad_alloc&) {
            break;
        }
        const ssize_t count = read(descriptor, bytes.data() + filled, blockSize);
        if (count == 0) {
            // The end for now: the line under way is handed on without a
            // break, and the next call finds the same end without a read.
            endPending = filled > 0;
            return handOn(filled);
        }
        if (count < 0) {
            // On Linux EWOULDBLOCK is EAGAIN.
            if (errno != EINTR && !(errno == EAGAIN && waitForInput())) {
                failed = true;
            }
            continue;
        }
        std::size_t scanned = filled;
        filled += static_cast<std::size_t>(count);
        // Every line break read ends a line: each must be within the limit.
        std::size_t complete = 0;
        const char* const data = bytes.data();
        while (const void* found = std::memchr(data + scanned, '\n', filled - scanned)) {
            const auto lineBreak = static_cast<std::size_t>(static_cast<const char*>(found) - data);
            if (lineBreak - complete > lineLimit) {
                break;
            }
            complete = lineBreak + 1;
            scanned = complete;
        }
        if (scanned < filled && filled - complete > lineLimit) {
            // A line too long: what came before it, then the end.
            ended = true;
            return handOn(complete);
        }
        if (complete > 0) {
            return handOn(complete);
        }
    }
    if (!failed) {
        // Out of memory for the line under way.
        ended = true;
        return handOn(0);
    }
    return handOn(filled);
}

bool ConsoleInputBuffer::waitForInput() const {
    pollfd wanted{descriptor, POLLIN, 0};
    while (::poll(&wanted, 1, -1) < 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    return true;
}

void installConsoleInput() {
    static ConsoleInputBuffer standardInput(STDIN_FILENO);
    std::cin.rdbuf(&standardInput);
}
