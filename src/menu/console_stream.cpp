#include "console_stream.h"

#include <cerrno>
#include <iostream>
#include <poll.h>
#include <unistd.h>
#include <utility>

ConsoleInputBuffer::ConsoleInputBuffer(int descriptor)
    : ConsoleInputBuffer(descriptor, [](int fd, void* bytes, std::size_t size) {
          return ::read(fd, bytes, size);
      }) {}

ConsoleInputBuffer::ConsoleInputBuffer(int descriptor, ReadCall read)
    : descriptor(descriptor), read(std::move(read)) {}

ConsoleInputBuffer::int_type ConsoleInputBuffer::underflow() {
    if (gptr() < egptr()) {
        return traits_type::to_int_type(*gptr());
    }
    while (!failed) {
        const ssize_t count = read(descriptor, block.data(), block.size());
        if (count > 0) {
            setg(block.data(), block.data(), block.data() + count);
            return traits_type::to_int_type(*gptr());
        }
        if (count == 0) {
            return traits_type::eof();
        }
        // On Linux EWOULDBLOCK is EAGAIN.
        if (errno != EINTR && !(errno == EAGAIN && waitForInput())) {
            failed = true;
        }
    }
    return traits_type::eof();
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
