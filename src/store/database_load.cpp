#include "database_load.h"

#include "store/catalogue.h"
#include "store/codec.h"
#include "store/save_lock.h"

#include "descriptor.h"
#include "heap_hint.h"
#include "system_calls.h"

#include <cereal/details/helpers.hpp>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

SystemCalls& sys() {
    return databaseSystemCalls();
}

class DescriptorInput : public ByteInput {
public:
    explicit DescriptorInput(int fd) : fd(fd) {}
    std::size_t readSome(char* buffer, std::size_t size) override {
        ssize_t count = 0;
        do {
            count = rewound ? sys().pread(fd, buffer, size, offset) : sys().read(fd, buffer, size);
        } while (count < 0 && errno == EINTR);
        if (count < 0) {
            error = errno;
        }
        offset += count > 0 ? count : 0;
        return count > 0 ? static_cast<std::size_t>(count) : 0;
    }
    // Reads again from the file's first byte, leaving the descriptor's own
    // offset alone.
    void rewind() {
        rewound = true;
        offset = 0;
    }
    int error = 0; // of the read that failed

private:
    int fd;
    bool rewound = false;
    off_t offset = 0;
};

// Opens the file and reads it with `read(input, size)`, which returns the
// number of bytes it took. `lockHeld`: the caller holds the save's lock,
// which a reader's lock on another descriptor would wait for.
template <class Read>
LoadResult readFile(const std::string& path, std::optional<FileIdentity>* identity, Read read,
                    bool lockHeld = false, std::optional<std::uint64_t>* saves = nullptr) {
    // Held while the file is read, so that no in-place save is read half written.
    std::optional<ReadLock> reading;
    if (!lockHeld) {
        reading.emplace(path);
    }
    // Non-blocking, so that a FIFO in the file's place does not wait for a writer.
    const Descriptor file(sys().open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC, 0));
    if (!file.isOpen() && errno == ENOENT) {
        return {LoadOutcome::fileMissing};
    }
    // A file that cannot be opened, or is no regular file, reads as empty,
    // and the read error says why.
    std::string reason;
    std::uint64_t size = 0;
    struct stat status {};
    bool regular = false;
    if (!file.isOpen() || sys().fstat(file.get(), &status) != 0) {
        reason = std::strerror(errno);
    } else if (!S_ISREG(status.st_mode)) {
        reason = "not a regular file";
    } else {
        regular = true;
        size = static_cast<std::uint64_t>(status.st_size);
    }
    DescriptorInput input(file.get());
    std::uint64_t consumed = 0;
    try {
        consumed = read(input, size);
    } catch (const cereal::Exception& error) {
        if (input.error != 0) {
            reason = std::strerror(input.error);
        }
        throw LoadError(error, reason);
    }
    if (identity != nullptr && regular) {
        *identity = FileIdentity::of(status);
    }
    if (saves != nullptr && reading) {
        *saves = reading->saveCount();
    }
    LoadResult result{LoadOutcome::loaded, size - consumed};
    if (reading && !reading->unusable().empty()) {
        result.lockFileRefused = reading->unusable();
        result.lockFile = lockFileName(path);
    }
    return result;
}

} // namespace

LoadResult loadFile(Catalogue& pharmacy, const std::string& path,
                    std::optional<FileIdentity>* identity, bool lockHeld,
                    std::optional<std::uint64_t>* saves) {
    return readFile(
        path, identity,
        [&](ByteInput& input, std::uint64_t size) {
            // Held until the records are in, then the heap is as before.
            const HeapHint hint = adviseHeapForLoad(size);
            return readCatalogue(pharmacy, input, size);
        },
        lockHeld, saves);
}

LoadResult visitFileHeld(const std::string& path, CatalogueVisitor& visitor,
                         std::optional<FileIdentity>* identity) {
    return readFile(
        path, identity,
        [&](DescriptorInput& input, std::uint64_t size) {
            return visitCatalogue(input, size, visitor);
        },
        true);
}

std::optional<CatalogueTotals> totalsOfFile(const std::string& path) {
    class Counter : public CatalogueVisitor {
    public:
        void description(const DescriptionView&) override { ++totals.descriptions; }
        void lot(const LotView& lot) override {
            ++totals.lots;
            totals.boxes += lot.lotSize;
        }
        CatalogueTotals totals;
    };
    Counter counter;
    try {
        visitFileHeld(path, counter, nullptr);
    } catch (const cereal::Exception&) {
        return std::nullopt;
    }
    return counter.totals;
}

LoadResult loadDatabase(Catalogue& pharmacy, const std::string& path) {
    return loadFile(pharmacy, path, nullptr);
}

LoadResult visitDatabase(CatalogueVisitor& visitor, const std::string& path) {
    return visitDatabase(path, 1, [&](std::size_t) -> CatalogueVisitor& { return visitor; });
}

LoadResult visitDatabase(const std::string& path, std::size_t passes,
                         const std::function<CatalogueVisitor&(std::size_t pass)>& visitorOf) {
    return readFile(path, nullptr, [&](DescriptorInput& input, std::uint64_t size) {
        std::uint64_t consumed = 0;
        for (std::size_t pass = 0; pass < passes; ++pass) {
            if (pass > 0) {
                input.rewind();
            }
            consumed = visitCatalogue(input, size, visitorOf(pass));
        }
        return consumed;
    });
}
