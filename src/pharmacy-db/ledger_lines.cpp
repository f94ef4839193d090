#include "ledger_lines.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {

class Descriptor {
public:
    explicit Descriptor(int fd) : fd(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    int get() const { return fd; }

private:
    int fd;
};

} // namespace

LedgerLinesEnd readLedgerLines(const std::string& path, std::uint64_t lines,
                               const std::function<bool(const LedgerLine&)>& each) {
    const Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) {
        return LedgerLinesEnd::failed;
    }
    Sha256 hash;
    LedgerRecord record;
    std::string previous(emptySha256);
    std::string digest;
    LedgerLine line;
    // One block used again and again, as check's read of the ledger does.
    std::vector<char> block(std::size_t{1} << 20);
    std::size_t held = 0; // the start of a line not yet whole
    while (line.number < lines) {
        if (held == block.size()) {
            block.resize(2 * block.size()); // a line longer than the block
        }
        const ssize_t count = ::read(file.get(), block.data() + held, block.size() - held);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            return LedgerLinesEnd::failed;
        }
        if (count == 0) {
            return LedgerLinesEnd::shorter;
        }
        const std::string_view bytes(block.data(), held + static_cast<std::size_t>(count));
        std::size_t start = 0;
        for (std::size_t end = bytes.find('\n');
             end != std::string_view::npos && line.number < lines; end = bytes.find('\n', start)) {
            const std::string_view whole = bytes.substr(start, end + 1 - start);
            start = end + 1;
            hash.update(whole);
            hash.finishHexInto(digest);
            ++line.number;
            line.text = whole.substr(0, whole.size() - 1);
            line.sha256 = digest;
            const bool entry = parseLedgerLineInto(line.text, record);
            line.record = entry ? &record : nullptr;
            line.chained = entry && record.prev == previous;
            if (!each(line)) {
                return LedgerLinesEnd::stopped;
            }
            previous.swap(digest);
        }
        held = bytes.size() - start;
        std::memmove(block.data(), block.data() + start, held);
    }
    return LedgerLinesEnd::read;
}
