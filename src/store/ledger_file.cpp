#include "store/ledger_file.h"

#include "base/worker.h"
#include "base/write_all.h"
#include "store/file_behind_name.h"

#include "folder_refusal.h"
#include "ledger_reading.h"
#include "system_calls.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

SystemCalls& sys() {
    return databaseSystemCalls();
}

// Writes all of `bytes` at the end of the file; the errno of a failed write, or 0.
int writeAtEnd(int fd, std::string_view bytes) {
    return writeAll(fd, bytes, sys().write) ? 0 : errno;
}

// The lines of one append, chained and written on a second thread while the
// caller writes the next ones: each line is written with a placeholder where
// the hash of the line before goes, which the second thread puts in, in
// order, as it hashes the lines of a block and writes the block. Writing the
// lines of a save of many changes takes about as long as hashing them. A
// failure of the hash is raised at the next handOver() or at finish().
class ChainedBlocks {
public:
    // Every line starts so: the placeholder at a fixed place.
    static constexpr std::string_view opening = R"({"prev":")";
    static constexpr std::string_view placeholder =
        "0000000000000000000000000000000000000000000000000000000000000000";

    ChainedBlocks(int fd, std::string prev) : fd(fd), prev(std::move(prev)) {
        try {
            worker.emplace(blocks.size());
            if (worker->start(1, [this] { chainHandedOver(); }) == 0) {
                worker.reset(); // each block chained and written as it is handed over
            } else {
                filling = *worker->claim();
            }
        } catch (const std::bad_alloc&) {
            worker.reset();
        }
    }

    // The block being filled, and where its lines start.
    std::string& bytes() { return blocks[filling.slot].bytes; }
    void lineStarts() { blocks[filling.slot].lines.push_back(bytes().size()); }

    // Hands over the block filled, and starts the other one empty once the
    // second thread is done with it.
    void handOver() {
        if (!worker) {
            chain(blocks[filling.slot]);
        } else {
            worker->handOver(filling.number);
            filling = *worker->claim();
        }
        clear(blocks[filling.slot]);
    }
    // Hands over the last block, waits for every block to be written, and
    // gives the errno of the first write that failed, or 0.
    int finish() {
        if (!worker) {
            chain(blocks[filling.slot]);
        } else {
            worker->handOver(filling.number);
            worker->finish();
        }
        return error;
    }

private:
    struct Block {
        std::string bytes;
        std::vector<std::size_t> lines;
    };
    static void clear(Block& block) {
        block.bytes.clear();
        block.lines.clear();
    }
    // Puts in each line's hash of the line before, hashes the line, and
    // writes the block (none once a write failed).
    void chain(Block& block) {
        for (std::size_t k = 0; k < block.lines.size(); ++k) {
            const std::size_t start = block.lines[k];
            const std::size_t end =
                k + 1 < block.lines.size() ? block.lines[k + 1] : block.bytes.size();
            std::ranges::copy(prev, block.bytes.begin() +
                                        static_cast<std::ptrdiff_t>(start + opening.size()));
            hash.update(std::string_view(block.bytes).substr(start, end - start));
            hash.finishHexInto(prev);
        }
        if (error == 0) {
            error = writeAtEnd(fd, block.bytes);
        }
    }
    // The second thread's: the blocks handed over, in turn.
    void chainHandedOver() {
        while (const std::optional<Worker::Item> item = worker->take()) {
            chain(blocks[item->slot]);
            worker->release();
        }
    }

    int fd;
    std::string prev;
    Sha256 hash; // one for every line: starting a hash costs more than a line's hash
    int error = 0;
    // One block filled while the other is chained and written.
    std::array<Block, 2> blocks;
    Worker::Item filling;
    std::optional<Worker> worker; // last: its thread ends before the blocks go
};

} // namespace

std::string ledgerFileName(const std::string& databasePath) {
    constexpr std::string_view suffix = ".cereal";
    const std::string behind = fileBehindName(databasePath);
    const std::string_view path = behind;
    const bool named = path.ends_with(suffix) && path.size() > suffix.size() &&
                       path[path.size() - suffix.size() - 1] != '/';
    return std::string(named ? path.substr(0, path.size() - suffix.size()) : path) + ".ledger";
}

LedgerFile LedgerFile::open(const std::string& ledgerPath, const struct stat* database) {
    LedgerFile ledger;
    // Non-blocking, so that a FIFO in its place does not wait for a reader.
    const int flags = O_RDWR | O_APPEND | O_NONBLOCK | O_CLOEXEC;
    ledger.fd = sys().open(ledgerPath.c_str(), flags, 0);
    if (ledger.fd < 0 && errno == ENOENT) {
        ledger.fd = sys().open(ledgerPath.c_str(), flags | O_CREAT | O_EXCL, 0600);
        if (ledger.fd < 0 && errno == EEXIST) {
            ledger.fd = sys().open(ledgerPath.c_str(), flags, 0);
        } else if (ledger.fd < 0 && folderTakesNoNewFile(errno)) {
            ledger.result = Outcome::notMade;
            ledger.why = std::strerror(errno);
            return ledger;
        } else if (ledger.fd >= 0) {
            ledger.made = true;
        }
        if (ledger.made && database != nullptr &&
            sys().fchown(ledger.fd, database->st_uid, database->st_gid) == 0) {
            // Who may read the catalogue may read its ledger; where the owner
            // cannot be given, it stays the user's alone.
            sys().fchmod(ledger.fd, database->st_mode & 0666);
        }
    }
    if (ledger.fd < 0) {
        ledger.why = std::strerror(errno);
        return ledger;
    }
    struct stat status {};
    if (sys().fstat(ledger.fd, &status) != 0) {
        ledger.why = std::strerror(errno);
        return ledger;
    }
    if (!S_ISREG(status.st_mode)) {
        ledger.why = "not a regular file";
        return ledger;
    }
    ledger.result = Outcome::open;
    return ledger;
}

LedgerFile::LedgerFile(LedgerFile&& other) noexcept
    : result(other.result), why(std::move(other.why)), fd(std::exchange(other.fd, -1)),
      made(other.made) {}

LedgerFile& LedgerFile::operator=(LedgerFile&& other) noexcept {
    std::swap(result, other.result);
    std::swap(why, other.why);
    std::swap(fd, other.fd);
    std::swap(made, other.made);
    return *this;
}

LedgerFile::~LedgerFile() {
    if (fd >= 0) {
        sys().close(fd);
    }
}

std::optional<LedgerFile::CutLine> LedgerFile::readCutLine(std::uint64_t size) const {
    const std::optional<std::uint64_t> start = lastLineStart(fd, size);
    if (!start) {
        return std::nullopt;
    }
    CutLine cut{.start = *start};
    // A line longer than this is left as it is, its break added: no memory
    // is taken for it.
    constexpr std::uint64_t kept = std::uint64_t{16} << 20;
    if (size - *start > kept) {
        return cut;
    }
    std::string bytes(static_cast<std::size_t>(size - *start), '\0');
    if (!readAt(fd, bytes.data(), bytes.size(), *start)) {
        return std::nullopt;
    }
    cut.entry = parseLedgerLine(bytes).has_value();
    cut.bytes = std::move(bytes);
    return cut;
}

std::optional<LedgerEntry> LedgerFile::lastSave() const {
    struct stat status {};
    if (sys().fstat(fd, &status) != 0 || status.st_size <= 0) {
        return std::nullopt;
    }
    const auto size = static_cast<std::uint64_t>(status.st_size);
    // The last save is the last line but for the lines of a failed append
    // or an acknowledgement: a window from the end, doubled until it holds
    // one, among whole lines.
    for (std::uint64_t window = std::uint64_t{1} << 20;; window *= 2) {
        const std::uint64_t from = size > window ? size - window : 0;
        std::string bytes(static_cast<std::size_t>(size - from), '\0');
        if (!readAt(fd, bytes.data(), bytes.size(), from)) {
            return std::nullopt;
        }
        std::string_view text = bytes;
        text =
            text.substr(0, text.rfind('\n') == std::string_view::npos ? 0 : text.rfind('\n') + 1);
        // The first line of a window that does not start the ledger may be cut.
        const std::size_t first = from == 0 ? 0 : text.find('\n') + 1;
        std::size_t end = text.size();
        while (end > first) {
            const std::size_t previous =
                end >= 2 ? text.rfind('\n', end - 2) : std::string_view::npos;
            const std::size_t start = previous == std::string_view::npos ? 0 : previous + 1;
            if (start < first) {
                break;
            }
            if (auto record = parseLedgerLine(text.substr(start, end - 1 - start));
                record && record->entry.operation == "save") {
                return record->entry;
            }
            end = start;
        }
        // Past 64 MiB of lines without a save, the last one is not sought.
        if (from == 0 || window >= (std::uint64_t{64} << 20)) {
            return std::nullopt;
        }
    }
}

std::optional<std::string> LedgerFile::lastLineHash(std::uint64_t size, bool& endsWithBreak) const {
    char last = 0;
    if (!readAt(fd, &last, 1, size - 1)) {
        return std::nullopt;
    }
    endsWithBreak = last == '\n';
    const std::optional<std::uint64_t> start = lastLineStart(fd, size);
    if (!start) {
        return std::nullopt;
    }
    // The break this append puts after a cut line is part of it.
    return sha256Of(fd, *start, size, !endsWithBreak);
}

std::optional<std::string> LedgerFile::append(std::span<const LedgerEntry> entries,
                                              const LedgerStamp& stamp,
                                              const CatalogueTotals& found) {
    return append(
        [entries](const std::function<void(const LedgerEntry&)>& each) {
            std::ranges::for_each(entries, each);
        },
        stamp, found);
}

std::optional<std::string> LedgerFile::append(const Entries& entries, const LedgerStamp& stamp,
                                              const CatalogueTotals& found) {
    struct stat status {};
    if (sys().fstat(fd, &status) != 0) {
        return std::strerror(errno);
    }
    auto former = static_cast<std::uint64_t>(status.st_size);
    std::string prev(emptySha256);
    bool cutShort = false;
    // A last line cut short that is no entry (a crash in an append): cut
    // back to the last whole line, and recorded as dropped.
    std::optional<std::string> dropped;
    const auto unreadable = [] {
        return std::string(errno != 0 ? std::strerror(errno) : "the ledger could not be read");
    };
    if (former > 0) {
        errno = 0;
        char lastByte = 0;
        if (!readAt(fd, &lastByte, 1, former - 1)) {
            return unreadable();
        }
        std::optional<CutLine> cut;
        if (lastByte != '\n') {
            cut = readCutLine(former);
            if (!cut) {
                return unreadable();
            }
        }
        if (cut && cut->bytes && !cut->entry) {
            if (sys().truncate(fd, static_cast<off_t>(cut->start)) != 0) {
                return std::string(std::strerror(errno));
            }
            dropped = std::move(cut->bytes);
            former = cut->start;
        } else if (cut && cut->bytes) {
            // Only its line break is missing: the break this append puts
            // after it is part of it.
            cutShort = true;
            prev = sha256Hex(*cut->bytes + "\n");
        }
        if (former > 0 && !(cut && cut->bytes && cut->entry)) {
            bool endsWithBreak = true;
            errno = 0;
            std::optional<std::string> last = lastLineHash(former, endsWithBreak);
            if (!last) {
                const std::string why = unreadable();
                if (dropped) {
                    writeAtEnd(fd, *dropped); // put back as it was
                }
                return why;
            }
            prev = std::move(*last);
            cutShort = !endsWithBreak;
        }
    }
    // A save's lines go in one write; only those of a change of a great many
    // lots go in blocks of this size, all cut back together on failure.
    constexpr std::size_t block = std::size_t{1} << 20;
    int error = 0;
    std::optional<std::string> hashFailure;
    try {
        ChainedBlocks lines(fd, std::move(prev));
        if (cutShort) {
            lines.bytes().push_back('\n'); // never glued to a line cut short
        }
        const auto appendLine = [&](const LedgerEntry& entry) {
            lines.lineStarts();
            appendLedgerLine(lines.bytes(), ChainedBlocks::placeholder, stamp, entry);
            if (lines.bytes().size() >= block) {
                lines.handOver();
            }
        };
        if (former == 0) {
            appendLine(openedEntry(found));
        }
        if (dropped) {
            appendLine(cutEntry(*dropped));
        }
        entries(appendLine);
        error = lines.finish();
    } catch (const std::bad_alloc&) {
        // Blocks of lines may be written already: they go with the rest.
        error = ENOMEM;
    } catch (const std::runtime_error& failure) {
        hashFailure = failure.what(); // the chain's hash: the same
    }
    if (error == 0 && !hashFailure && sys().fdatasync(fd) != 0) {
        error = errno;
    }
    if (error != 0 || hashFailure) {
        // No cut or doubled line is left behind: the ledger goes back to its
        // former size, as near as the disk allows, a line cut back too.
        sys().truncate(fd, static_cast<off_t>(former));
        if (dropped) {
            writeAtEnd(fd, *dropped);
        }
        return hashFailure ? *hashFailure : std::string(std::strerror(error));
    }
    // What the reservation held beyond the lines is given back to the disk
    // (a truncation to the size there is frees the room past it); the lines
    // are synced already, so a failure here loses nothing.
    struct stat appended {};
    if (sys().fstat(fd, &appended) == 0) {
        sys().truncate(fd, appended.st_size);
    }
    return std::nullopt;
}

std::uint64_t ledgerBytesFor(std::uint64_t entries, std::uint64_t textBytes) {
    // A line without its texts: the chain's hash, the stamp, the keys and
    // numbers, some 260 bytes; the opened and save lines besides.
    constexpr std::uint64_t line = 320;
    return (entries + 2) * line + textBytes + textBytes / 4;
}

std::optional<std::string> LedgerFile::reserve(std::uint64_t bytes) {
    struct stat status {};
    if (sys().fstat(fd, &status) != 0) {
        return std::string(std::strerror(errno));
    }
    if (sys().reserveBeyond(fd, status.st_size, static_cast<off_t>(bytes)) != 0) {
        if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG) {
            return std::string(std::strerror(errno));
        }
        // EOPNOTSUPP and the like: the append finds what room there is.
    }
    return std::nullopt;
}

void LedgerFile::removeIfMadeEmpty(const std::string& ledgerPath) {
    struct stat status {};
    if (made && fd >= 0 && sys().fstat(fd, &status) == 0 && status.st_size == 0) {
        sys().unlink(ledgerPath.c_str());
        made = false;
    }
}
