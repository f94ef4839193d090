#pragma once

#include <cstddef>
#include <string_view>
#include <sys/types.h>

// The write(2) a caller makes: the real one, or a test's that fails.
using WriteCall = ssize_t (*)(int descriptor, const void* bytes, std::size_t size);

// Writes all of `bytes` to `descriptor`, again after a short write or EINTR.
// False, with errno set, when a write fails; a write that takes nothing
// fails with EIO, instead of being asked again for ever.
bool writeAll(int descriptor, std::string_view bytes, WriteCall write = nullptr);
