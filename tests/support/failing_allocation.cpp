#include "failing_allocation.h"

#include <cstdlib>
#include <new>

namespace {

std::size_t countdown = 0;
std::size_t count = 0;

void* allocate(std::size_t size) {
    ++count;
    // From 2, the first call leaves 1 and the second reaches 0 and throws; at 0 the countdown
    // stays off.
    if (countdown != 0 && --countdown == 0) {
        throw std::bad_alloc();
    }
    // malloc(0) may return null, which would pass for exhausted memory.
    if (void* memory = std::malloc(size == 0 ? 1 : size)) {
        return memory;
    }
    throw std::bad_alloc();
}

} // namespace

namespace failing_allocation {

void failAt(std::size_t k) {
    countdown = k;
    count = 0;
}

std::size_t made() {
    return count;
}

} // namespace failing_allocation

void* operator new(std::size_t size) {
    return allocate(size);
}
void* operator new[](std::size_t size) {
    return allocate(size);
}
// The forms that return null rather than raise (std::stable_sort's buffer
// asks so): counted, failed the same way, and taken from the same heap as
// the others, so that every delete here frees what this file allocated.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return ::operator new(size, std::nothrow);
}
void operator delete(void* memory, const std::nothrow_t&) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, const std::nothrow_t&) noexcept {
    std::free(memory);
}
void operator delete(void* memory) noexcept {
    std::free(memory);
}
void operator delete[](void* memory) noexcept {
    std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, std::size_t) noexcept {
    std::free(memory);
}
