#include "store/ledger_file.h"

#include "ledger_reading.h"
#include "system_calls.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <vector>

namespace {

SystemCalls& sys() {
    return databaseSystemCalls();
}

// A descriptor read to its end, closed however the reading ends (an
// allocation may fail on the way), errno kept for the caller.
class ReadDescriptor {
public:
    explicit ReadDescriptor(int fd) : fd(fd) {}
    ReadDescriptor(const ReadDescriptor&) = delete;
    ReadDescriptor& operator=(const ReadDescriptor&) = delete;
    ~ReadDescriptor() {
        const int error = errno;
        sys().close(fd);
        errno = error;
    }

private:
    int fd;
};

// A line is short, but a damaged ledger may be one long line: the last line
// is sought back from the end in blocks that double, then hashed reading
// forward, neither pass reading a byte twice or keeping the line.
constexpr std::size_t largestLedgerBlock = std::size_t{1} << 20;

} // namespace

bool readAt(int fd, char* bytes, std::size_t size, std::uint64_t offset) {
    std::size_t got = 0;
    while (got < size) {
        const ssize_t count =
            sys().pread(fd, bytes + got, size - got, static_cast<off_t>(offset + got));
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            return false;
        }
        got += static_cast<std::size_t>(count);
    }
    return true;
}

std::optional<std::uint64_t> lastLineStart(int fd, std::uint64_t size) {
    std::vector<char> block(4096);
    for (std::uint64_t end = size - 1; end > 0;) {
        const std::uint64_t from = end > block.size() ? end - block.size() : 0;
        const auto length = static_cast<std::size_t>(end - from);
        if (!readAt(fd, block.data(), length, from)) {
            return std::nullopt;
        }
        const std::size_t lineBreak = std::string_view(block.data(), length).rfind('\n');
        if (lineBreak != std::string_view::npos) {
            return from + lineBreak + 1;
        }
        end = from;
        block.resize(std::min(2 * block.size(), largestLedgerBlock));
    }
    return 0;
}

std::optional<std::string> sha256Of(int fd, std::uint64_t start, std::uint64_t size,
                                    bool breakAfter) {
    Sha256 hash;
    std::vector<char> block(
        static_cast<std::size_t>(std::min<std::uint64_t>(size - start, largestLedgerBlock)));
    for (std::uint64_t at = start; at < size;) {
        const auto length =
            static_cast<std::size_t>(std::min<std::uint64_t>(size - at, block.size()));
        if (!readAt(fd, block.data(), length, at)) {
            return std::nullopt;
        }
        hash.update({block.data(), length});
        at += length;
    }
    if (breakAfter) {
        hash.update("\n");
    }
    return hash.finishHex();
}

std::optional<std::string> lastLedgerLineSha256(const std::string& ledgerPath) {
    const int fd = sys().open(ledgerPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC, 0);
    if (fd < 0) {
        return std::nullopt;
    }
    const ReadDescriptor closed(fd);
    struct stat status {};
    if (sys().fstat(fd, &status) != 0) {
        return std::nullopt;
    }
    if (!S_ISREG(status.st_mode)) {
        errno = EINVAL;
        return std::nullopt;
    }
    const auto size = static_cast<std::uint64_t>(status.st_size);
    if (size == 0) {
        return sha256Hex("");
    }
    const std::optional<std::uint64_t> start = lastLineStart(fd, size);
    if (!start) {
        return std::nullopt;
    }
    return sha256Of(fd, *start, size, false);
}

std::optional<LedgerReading> readLedgerFrom(const std::string& ledgerPath,
                                            const std::function<void(LedgerRecord&&)>& each,
                                            bool pastBreaks) {
    const int fd = sys().open(ledgerPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC, 0);
    if (fd < 0) {
        return std::nullopt;
    }
    const ReadDescriptor closed(fd);
    std::optional<LedgerReading> reading;
    struct stat status {};
    if (sys().fstat(fd, &status) == 0) {
        if (!S_ISREG(status.st_mode)) {
            errno = EINVAL;
        } else {
            LedgerReader reader(each, pastBreaks);
            // A block used again and again stays in the processor's cache,
            // where the whole ledger would be new memory to fault in.
            std::vector<char> block(std::size_t{1} << 20);
            std::size_t held = 0; // the start of a line not yet whole
            for (;;) {
                if (held == block.size()) {
                    block.resize(2 * block.size()); // a line longer than the block
                }
                const ssize_t count = sys().read(fd, block.data() + held, block.size() - held);
                if (count < 0 && errno == EINTR) {
                    continue;
                }
                if (count < 0) {
                    break;
                }
                if (count == 0) {
                    reading = reader.finish({block.data(), held});
                    break;
                }
                const std::string_view bytes(block.data(), held + static_cast<std::size_t>(count));
                const std::size_t taken = reader.read(bytes);
                held = bytes.size() - taken;
                std::memmove(block.data(), block.data() + taken, held);
            }
        }
    }
    return reading;
}

std::optional<std::string> fileSha256(const std::string& path) {
    const int fd = sys().open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC, 0);
    if (fd < 0) {
        return std::nullopt;
    }
    const ReadDescriptor closed(fd);
    Sha256 hash;
    std::vector<char> block(std::size_t{1} << 20);
    std::optional<std::string> digest;
    for (;;) {
        const ssize_t count = sys().read(fd, block.data(), block.size());
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            break;
        }
        if (count == 0) {
            digest = hash.finishHex();
            break;
        }
        hash.update({block.data(), static_cast<std::size_t>(count)});
    }
    return digest;
}
