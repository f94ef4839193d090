#include "database.h"

#include "heap_hint.h"
#include "pharmacy.h"

#include <cereal/cereal.hpp>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// The archives below copy integers in the machine's order, as cereal's binary
// archives do; the file's layout is little-endian.
static_assert(std::endian::native == std::endian::little,
              "the database file layout needs a little-endian machine");

namespace {

[[noreturn]] void throwReadError(std::uint64_t asked, std::uint64_t obtained) {
    throw cereal::Exception("Failed to read " + std::to_string(asked) +
                            " bytes from input stream! Read " + std::to_string(obtained));
}

// The bytes of the database file, from memory or read from a file descriptor
// in large blocks. It always knows how many bytes are left, so that no stored
// length can make the load reserve more than the file holds.
class ByteSource {
public:
    explicit ByteSource(std::string_view bytes) : window(bytes), left(bytes.size()) {}
    ByteSource(int descriptor, std::uint64_t size)
        : fd(descriptor), left(size), blockSize(std::min<std::uint64_t>(size, 1 << 20)),
          block(std::make_unique_for_overwrite<char[]>(blockSize)) {}

    std::uint64_t remaining() const { return left; }
    std::uint64_t consumed() const { return taken; }

    void read(void* destination, std::uint64_t size) {
        if (size > left) {
            throwReadError(size, left);
        }
        // Most reads lie within the block already read.
        if (size <= window.size()) {
            std::memcpy(destination, window.data(), size);
            advance(size);
            return;
        }
        auto* out = static_cast<char*>(destination);
        std::uint64_t obtained = 0;
        while (obtained < size) {
            if (window.empty() && !refill()) {
                throwReadError(size, obtained);
            }
            const std::size_t chunk = std::min<std::uint64_t>(window.size(), size - obtained);
            std::memcpy(out + obtained, window.data(), chunk);
            window.remove_prefix(chunk);
            obtained += chunk;
        }
        left -= size;
        taken += size;
    }

    // Replaces `text` with the next `length` bytes, copied once, with no
    // zero fill first when they are in the block already read.
    void readText(std::string& text, std::uint64_t length) {
        if (length > left) {
            throwReadError(length, left);
        }
        if (length <= window.size()) {
            text.assign(window.data(), length);
            advance(length);
            return;
        }
        text.resize(length);
        read(text.data(), length);
    }

private:
    void advance(std::uint64_t size) {
        window.remove_prefix(size);
        left -= size;
        taken += size;
    }

    bool refill() {
        if (fd < 0) {
            return false;
        }
        ssize_t count = 0;
        do {
            count = ::read(fd, block.get(), blockSize);
        } while (count < 0 && errno == EINTR);
        if (count <= 0) {
            return false;
        }
        window = std::string_view(block.get(), static_cast<std::size_t>(count));
        return true;
    }

    int fd = -1;
    std::string_view window;
    std::uint64_t left = 0;
    std::uint64_t taken = 0;
    std::size_t blockSize = 0;
    // Not zero-filled: only bytes read into it are ever looked at.
    std::unique_ptr<char[]> block;
};

class DatabaseInputArchive
    : public cereal::InputArchive<DatabaseInputArchive, cereal::AllowEmptyClassElision> {
public:
    explicit DatabaseInputArchive(ByteSource& source)
        : cereal::InputArchive<DatabaseInputArchive, cereal::AllowEmptyClassElision>(this),
          source(source) {}

    ByteSource& source;
};

// The fewest bytes an element takes in the file: a list reserves no more
// elements than the bytes left could hold.
template <class T> constexpr std::uint64_t minimumEncodedSize = 0;
template <> constexpr std::uint64_t minimumEncodedSize<std::string> = 8;
template <> constexpr std::uint64_t minimumEncodedSize<tComposition> = 12;
template <> constexpr std::uint64_t minimumEncodedSize<Drug> = 36;
template <> constexpr std::uint64_t minimumEncodedSize<Drug_description> = 92;

template <class T>
requires std::is_arithmetic_v<T>
void CEREAL_LOAD_FUNCTION_NAME(DatabaseInputArchive& archive, T& value) {
    archive.source.read(&value, sizeof value);
}

void CEREAL_LOAD_FUNCTION_NAME(DatabaseInputArchive& archive, std::string& text) {
    std::uint64_t length = 0;
    archive.source.read(&length, sizeof length);
    if (length > archive.source.remaining()) {
        throwReadError(length, archive.source.remaining());
    }
    archive.source.readText(text, length);
}

template <class T>
void CEREAL_LOAD_FUNCTION_NAME(DatabaseInputArchive& archive, std::vector<T>& elements) {
    static_assert(minimumEncodedSize<T> > 0, "every stored element type needs its minimum size");
    std::uint64_t count = 0;
    archive.source.read(&count, sizeof count);
    elements.clear();
    elements.reserve(std::min(count, archive.source.remaining() / minimumEncodedSize<T>));
    for (std::uint64_t i = 0; i < count; ++i) {
        archive(elements.emplace_back());
    }
}

[[noreturn]] void throwWriteError(std::uint64_t size, std::uint64_t written) {
    throw cereal::Exception("Failed to write " + std::to_string(size) +
                            " bytes to output stream! Wrote " + std::to_string(written));
}

// The bytes of the database file, gathered in one large block that is written
// out whenever it fills: to a file descriptor, or to a stream in memory.
class ByteSink {
public:
    // A descriptor below 0 is a file that could not be created: every write fails.
    explicit ByteSink(int descriptor)
        : fd(descriptor), capacity(descriptor < 0 ? 0 : blockSize),
          block(std::make_unique_for_overwrite<char[]>(capacity)) {}
    explicit ByteSink(std::ostream& out)
        : stream(&out), capacity(blockSize),
          block(std::make_unique_for_overwrite<char[]>(capacity)) {}

    // Raises the write error with the number of this write's bytes that were
    // taken when writing the full block out failed.
    void write(const void* data, std::uint64_t size) {
        if (size <= capacity - used) {
            std::memcpy(block.get() + used, data, size);
            used += size;
            return;
        }
        const auto* bytes = static_cast<const char*>(data);
        std::uint64_t taken = 0;
        while (taken < size) {
            if (used == capacity && !drain()) {
                throwWriteError(size, taken);
            }
            const std::size_t chunk = std::min<std::uint64_t>(size - taken, capacity - used);
            std::memcpy(block.get() + used, bytes + taken, chunk);
            used += chunk;
            taken += chunk;
        }
    }

    // Writes out what is gathered; false with `error` set on failure.
    bool drain() {
        if (stream != nullptr) {
            const auto count = static_cast<std::streamsize>(used);
            if (stream->rdbuf()->sputn(block.get(), count) != count) {
                error = EIO;
                return false;
            }
            used = 0;
            return true;
        }
        if (fd < 0) {
            error = EBADF;
            return false;
        }
        const char* next = block.get();
        const char* const end = block.get() + used;
        while (next < end) {
            const ssize_t count = ::write(fd, next, static_cast<std::size_t>(end - next));
            if (count < 0) {
                if (errno == EINTR) {
                    continue;
                }
                error = errno;
                return false;
            }
            next += count;
        }
        used = 0;
        return true;
    }

    std::uint64_t pending() const { return used; }

    int error = 0;

private:
    static constexpr std::size_t blockSize = 1 << 20;
    int fd = -1;
    std::ostream* stream = nullptr;
    std::size_t capacity;
    std::size_t used = 0;
    // Not zero-filled: a small save touches only the bytes it writes.
    std::unique_ptr<char[]> block;
};

// cereal's binary output layout, written straight into the block: a write is
// a copy, not a call through the stream buffer's virtual members.
class DatabaseOutputArchive
    : public cereal::OutputArchive<DatabaseOutputArchive, cereal::AllowEmptyClassElision> {
public:
    explicit DatabaseOutputArchive(ByteSink& sink)
        : cereal::OutputArchive<DatabaseOutputArchive, cereal::AllowEmptyClassElision>(this),
          sink(sink) {}

    ByteSink& sink;
};

template <class T>
requires std::is_arithmetic_v<T>
void CEREAL_SAVE_FUNCTION_NAME(DatabaseOutputArchive& archive, const T& value) {
    archive.sink.write(&value, sizeof value);
}

void CEREAL_SAVE_FUNCTION_NAME(DatabaseOutputArchive& archive, const std::string& text) {
    const std::uint64_t length = text.size();
    archive.sink.write(&length, sizeof length);
    archive.sink.write(text.data(), length);
}

template <class T>
void CEREAL_SAVE_FUNCTION_NAME(DatabaseOutputArchive& archive, const std::vector<T>& elements) {
    const std::uint64_t count = elements.size();
    archive.sink.write(&count, sizeof count);
    for (const T& element : elements) {
        archive(element);
    }
}

[[noreturn]] void throwSaveError(const std::string& path, int error) {
    throw DatabaseSaveError("Could not save " + path + ": " + std::strerror(error));
}

std::string directoryOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Whether the user may open the file for writing; it is opened, not changed.
bool writableFile(const std::string& file) {
    const int probe = ::open(file.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (probe < 0) {
        return false;
    }
    ::close(probe);
    return true;
}

// Where a save writes, and whether a finished temporary file may be renamed
// over it. The rename is only for a plain file of the user's own, or one yet
// to be made: anything else (a device, a file with other links or another
// owner, the end of a link to nowhere) is written through its name, as
// opening the name for writing would, so it stays what it is.
struct SaveTarget {
    std::string file;
    bool replaceByRename = false;
};

SaveTarget saveTarget(const std::string& path) {
    std::string file = path;
    struct stat link {};
    if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        const std::unique_ptr<char, decltype(&std::free)> resolved(
            ::realpath(path.c_str(), nullptr), &std::free);
        if (!resolved) {
            return {path, false};
        }
        file = resolved.get();
    }
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0) {
        return {file, errno == ENOENT};
    }
    // A file the user may not write is not replaced either: writing through
    // its name then fails as the user's rights say.
    const bool ownPlainFile = S_ISREG(status.st_mode) && status.st_nlink == 1 &&
                              status.st_uid == ::geteuid() && writableFile(file);
    return {file, ownPlainFile};
}

// A file being written, closed when it goes; a temporary one is also removed
// unless it was kept.
class OutputFile {
public:
    // `openError` is the errno of a failed open.
    OutputFile(std::string name, int descriptor, int openError, bool temporary)
        : path(std::move(name)), openError(openError), fd(descriptor), removeUnlessKept(temporary) {
    }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile() {
        if (fd >= 0) {
            ::close(fd);
        }
        if (removeUnlessKept && !kept && created()) {
            ::unlink(path.c_str());
        }
    }

    bool created() const { return fd >= 0 || closed; }
    int descriptor() const { return fd; }
    int close() {
        const int result = ::close(fd);
        fd = -1;
        closed = true;
        return result;
    }
    void keep() { kept = true; }

    const std::string path;
    const int openError;

private:
    int fd;
    bool removeUnlessKept;
    bool closed = false;
    bool kept = false;
};

// A new file beside `file`, under a name nobody else has: a file that already
// has the name is somebody's, and is left alone.
OutputFile createTemporaryFile(const std::string& file) {
    const std::string stem = file + ".tmp";
    for (int attempt = 0;; ++attempt) {
        std::string name = attempt == 0 ? stem : stem + std::to_string(attempt);
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        const int error = fd < 0 ? errno : 0;
        if (error != EEXIST || attempt == 99) {
            return OutputFile(std::move(name), fd, error, true);
        }
    }
}

bool folderRefusesNewFiles(int error) {
    return error == EACCES || error == EPERM || error == EROFS;
}

} // namespace

std::uint64_t readPharmacy(Pharmacy& pharmacy, std::string_view bytes) {
    ByteSource source(bytes);
    DatabaseInputArchive archive(source);
    archive(pharmacy);
    return source.consumed();
}

LoadResult loadDatabase(Pharmacy& pharmacy, const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        return {LoadOutcome::fileMissing};
    }
    // A file that cannot be opened, or is no regular file, reads as empty.
    std::uint64_t size = 0;
    struct stat status {};
    if (fd >= 0 && ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
        size = static_cast<std::uint64_t>(status.st_size);
    }
    adviseHeapForLoad(size);
    struct Closer {
        int fd;
        ~Closer() {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    } closer{fd};
    ByteSource source(fd, size);
    DatabaseInputArchive archive(source);
    archive(pharmacy);
    return {LoadOutcome::loaded, size - source.consumed()};
}

namespace {
void writeAll(const Pharmacy& pharmacy, ByteSink& sink) {
    DatabaseOutputArchive archive(sink);
    archive(pharmacy);
}
} // namespace

void writePharmacy(const Pharmacy& pharmacy, std::ostream& out) {
    ByteSink sink(out);
    writeAll(pharmacy, sink);
    if (const std::uint64_t pending = sink.pending(); !sink.drain()) {
        throwWriteError(pending, 0);
    }
}

namespace {

// Empties the file and writes the catalogue into it: what a save must do with
// a file that it may not replace.
void writeInPlace(const Pharmacy& pharmacy, const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    OutputFile file(path, fd, fd < 0 ? errno : 0, false);
    ByteSink sink(file.descriptor());
    writeAll(pharmacy, sink);
    if (!sink.drain()) {
        throwSaveError(path, sink.error);
    }
    // Only a regular file can be synced; a device or a pipe has taken the bytes.
    struct stat status {};
    if (::fstat(file.descriptor(), &status) != 0 ||
        (S_ISREG(status.st_mode) && ::fsync(file.descriptor()) != 0) || file.close() != 0) {
        throwSaveError(path, errno);
    }
}

} // namespace

void saveDatabase(const Pharmacy& pharmacy, const std::string& path) {
    const SaveTarget target = saveTarget(path);
    if (!target.replaceByRename) {
        writeInPlace(pharmacy, path);
        return;
    }
    // The new file keeps the permissions of the one it replaces.
    struct stat previous {};
    const bool replacing = ::stat(target.file.c_str(), &previous) == 0;
    OutputFile temporary = createTemporaryFile(target.file);
    if (!temporary.created() && folderRefusesNewFiles(temporary.openError)) {
        writeInPlace(pharmacy, path);
        return;
    }
    ByteSink sink(temporary.descriptor());
    writeAll(pharmacy, sink);
    if (!sink.drain()) {
        throwSaveError(path, sink.error);
    }
    if ((replacing && ::fchmod(temporary.descriptor(), previous.st_mode & 07777) != 0) ||
        ::fsync(temporary.descriptor()) != 0 || temporary.close() != 0) {
        throwSaveError(path, errno);
    }
    if (::rename(temporary.path.c_str(), target.file.c_str()) != 0) {
        throwSaveError(path, errno);
    }
    temporary.keep();
    // The file is in place once renamed; syncing its folder only makes the
    // rename survive a power cut, and a folder the user may not read is no
    // failure of the save.
    const int folder = ::open(directoryOf(target.file).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
}
