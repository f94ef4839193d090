/*
 * Writes a whole buffer to a descriptor, looping over short writes and signal interruptions; false
 * leaves the reason in errno.
 */
#include "base/write_all.h"

#include <cerrno>
#include <unistd.h>

bool writeAll(int descriptor, std::string_view bytes, WriteCall write) {
    if (write == nullptr) {
        write = ::write;
    }
    while (!bytes.empty()) {
        const ssize_t written = write(descriptor, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            if (written == 0) {
                errno = EIO; // a device that takes nothing
            }
            return false;
        }
        // A call that takes 3 of 10 bytes leaves 7.
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}
