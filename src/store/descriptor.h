#pragma once

#include "system_calls.h"

#include <utility>

// An open descriptor, closed when it goes (a close error there is of no use).
class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd(fd) {}
    Descriptor(Descriptor&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        std::swap(fd, other.fd);
        return *this;
    }
    ~Descriptor() {
        if (fd >= 0) {
            databaseSystemCalls().close(fd);
        }
    }
    int get() const { return fd; }
    bool isOpen() const { return fd >= 0; }
    // Closes now, for the error of a close that ends a write.
    int close() { return databaseSystemCalls().close(std::exchange(fd, -1)); }

private:
    int fd = -1;
};
