#include "store/database_file.h"

#include "base/local_time.h"
#include "base/write_all.h"
#include "store/codec.h"
#include "store/heap_hint.h"

#include <cereal/details/helpers.hpp>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/file.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

SystemCalls makeRealCalls() {
    return {
        .open = [](const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); },
        .read = ::read,
        .pread = ::pread,
        .write = ::write,
        .pwrite = ::pwrite,
        .reserve =
            [](int fd, off_t size) {
                const int error = ::posix_fallocate(fd, 0, size);
                errno = error;
                return error == 0 ? 0 : -1;
            },
        .truncate = ::ftruncate,
        .fsync = ::fsync,
        .fchown = ::fchown,
        .fchmod = ::fchmod,
        .fstat = ::fstat,
        .stat = ::stat,
        .lstat = ::lstat,
        .mayWrite = [](const char* path) { return ::faccessat(AT_FDCWD, path, W_OK, AT_EACCESS); },
        .realpath = ::realpath,
        .link = ::link,
        .rename = ::rename,
        .renameNoReplace =
            [](const char* from, const char* to) {
                return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
            },
        .unlink = ::unlink,
        .flock = ::flock,
        .lockRange = [](int fd, int command,
                        struct flock* range) { return ::fcntl(fd, command, range); },
        .setBlocking =
            [](int fd) {
                const int flags = ::fcntl(fd, F_GETFL);
                return flags < 0 ? -1 : ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
            },
        .close = ::close,
    };
}

const SystemCalls realCalls = makeRealCalls();
SystemCalls callsInUse = realCalls;

SystemCalls& sys() {
    return callsInUse;
}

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
            sys().close(fd);
        }
    }
    int get() const { return fd; }
    bool isOpen() const { return fd >= 0; }
    // Closes now, for the error of a close that ends a write.
    int close() { return sys().close(std::exchange(fd, -1)); }

private:
    int fd = -1;
};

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

// Writes to a descriptor and keeps the errno of a failed write.
class DescriptorOutput : public ByteOutput {
public:
    explicit DescriptorOutput(int fd) : fd(fd) {}
    bool writeAll(const char* data, std::size_t size) override {
        if (!::writeAll(fd, {data, size}, sys().write)) {
            error = errno;
            return false;
        }
        return true;
    }
    int error = 0;

private:
    int fd;
};

// An output that could not be opened: the first write fails with nothing written.
class UnopenedOutput : public ByteOutput {
public:
    bool writeAll(const char*, std::size_t) override { return false; }
    std::size_t blockSize() const override { return 0; }
};

// Opens the file and reads it with `read(input, size)`, which returns the
// number of bytes it took. `lockHeld`: the caller holds the save's lock,
// which a reader's lock on another descriptor would wait for.
template <class Read>
LoadResult readFile(const std::string& path, std::optional<FileIdentity>* identity, Read read,
                    bool lockHeld = false) {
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
    return {LoadOutcome::loaded, size - consumed};
}

LoadResult loadFile(Pharmacy& pharmacy, const std::string& path,
                    std::optional<FileIdentity>* identity, bool lockHeld = false) {
    return readFile(
        path, identity,
        [&](ByteInput& input, std::uint64_t size) {
            adviseHeapForLoad(size);
            return readPharmacy(pharmacy, input, size);
        },
        lockHeld);
}

// SIGINT, SIGTERM and SIGHUP wait while the object lives, then take their
// usual effect: a save is never torn by them. SIGPIPE is ignored meanwhile,
// so that a closed standard error cannot end a save half way.
class SignalsHeld {
public:
    SignalsHeld() {
        sigset_t held;
        sigemptyset(&held);
        for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
            sigaddset(&held, signal);
        }
        sigprocmask(SIG_BLOCK, &held, &previous);
        struct sigaction ignored {};
        ignored.sa_handler = SIG_IGN;
        sigemptyset(&ignored.sa_mask);
        sigaction(SIGPIPE, &ignored, &previousPipe);
    }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;
    ~SignalsHeld() {
        sigaction(SIGPIPE, &previousPipe, nullptr);
        sigprocmask(SIG_SETMASK, &previous, nullptr);
    }

private:
    sigset_t previous{};
    struct sigaction previousPipe {};
};

// Why a save did not happen. `writeError` is the write error's message where
// a write of the catalogue fell short (or its file could not be opened).
struct SaveFailed {
    std::string reason;
    std::string writeError = "";
};

[[noreturn]] void fail(int error) {
    throw SaveFailed{std::strerror(error)};
}

// Writes the catalogue to `output`; a short write becomes a SaveFailed.
void writeCatalogue(const Pharmacy& pharmacy, DescriptorOutput& output) {
    try {
        writePharmacy(pharmacy, output);
    } catch (const cereal::Exception& error) {
        throw SaveFailed{std::strerror(output.error), error.what()};
    }
}

// The failure of a save whose file could not be opened for writing: as the
// write error has it, its first write fails with nothing written.
[[noreturn]] void failUnopened(const Pharmacy& pharmacy, const std::string& reason) {
    UnopenedOutput nothing;
    try {
        writePharmacy(pharmacy, nothing);
    } catch (const cereal::Exception& error) {
        throw SaveFailed{reason, error.what()};
    }
    throw SaveFailed{reason};
}

bool folderRefusesNewFiles(int error) {
    return error == EACCES || error == EPERM || error == EROFS;
}

std::string directoryOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

mode_t currentUmask() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

// "<file>.YYYYMMDD-HHMMSS.bak", then "-1", "-2", ... before ".bak".
std::string backupName(const std::string& file, const std::string& stamp, int attempt) {
    std::string name = file + "." + stamp;
    if (attempt > 0) {
        name += '-';
        name += std::to_string(attempt);
    }
    return name + ".bak";
}

std::string backupStamp() {
    const std::tm local = localTime(std::time(nullptr));
    std::array<char, 32> text{};
    std::strftime(text.data(), text.size(), "%Y%m%d-%H%M%S", &local);
    return text.data();
}

constexpr int backupAttempts = 1000;

// The temporary files' names beside `file`: ".tmp", then ".tmp1" to ".tmp99".
std::string temporaryName(const std::string& file, int index) {
    return file + ".tmp" + (index == 0 ? "" : std::to_string(index));
}
constexpr int temporaryNames = 100;

// Removes a temporary file that a run killed outright left: the user's own
// regular file that no live run holds locked. The name is opened without
// following a link, and removed only if it still leads to the file locked.
void reclaimTemporary(const std::string& name) {
    const Descriptor file(
        sys().open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0));
    struct stat opened {};
    if (!file.isOpen() || sys().fstat(file.get(), &opened) != 0 || !S_ISREG(opened.st_mode) ||
        opened.st_uid != ::geteuid() || opened.st_nlink != 1 ||
        sys().flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
        return;
    }
    struct stat named {};
    if (sys().lstat(name.c_str(), &named) == 0 && named.st_dev == opened.st_dev &&
        named.st_ino == opened.st_ino) {
        sys().unlink(name.c_str());
    }
}

// A new temporary file beside the database file, locked while this run
// writes it, and removed unless it is kept (renamed into place).
class TemporaryFile {
public:
    TemporaryFile(std::string name, Descriptor file)
        : name(std::move(name)), file(std::move(file)) {}
    TemporaryFile(TemporaryFile&&) = default;
    ~TemporaryFile() {
        if (!kept && !name.empty()) {
            sys().unlink(name.c_str());
        }
    }
    void keep() { kept = true; }

    std::string name;
    Descriptor file;

private:
    bool kept = false;
};

// The result of trying to make a temporary file: one, or the errno of the failure.
struct TemporaryAttempt {
    std::optional<TemporaryFile> file;
    int error = 0;
};

TemporaryAttempt createTemporary(const std::string& file) {
    for (int index = 0; index < temporaryNames; ++index) {
        reclaimTemporary(temporaryName(file, index));
    }
    for (int index = 0; index < temporaryNames; ++index) {
        std::string name = temporaryName(file, index);
        // Mode 0600 until it has the previous file's owner, group and mode.
        Descriptor created(
            sys().open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!created.isOpen()) {
            if (errno != EEXIST) {
                return {std::nullopt, errno};
            }
            continue;
        }
        // Until it is locked, another run reclaiming stale temporaries may
        // take the new file for one of them and remove it, and its own save
        // may make a file of that name: the name is this save's only if it
        // still leads to the file locked. Otherwise the name is left alone.
        TemporaryFile made(std::move(name), std::move(created));
        if (sys().flock(made.file.get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno == EWOULDBLOCK) {
                made.keep(); // that run holds it, and removes it
                continue;
            }
            return {std::nullopt, errno};
        }
        struct stat opened {};
        if (sys().fstat(made.file.get(), &opened) != 0) {
            return {std::nullopt, errno};
        }
        struct stat named {};
        if (sys().lstat(made.name.c_str(), &named) != 0) {
            if (errno != ENOENT) {
                return {std::nullopt, errno};
            }
            made.keep(); // nothing left to remove
            continue;
        }
        if (named.st_dev != opened.st_dev || named.st_ino != opened.st_ino) {
            made.keep(); // another run's file now
            continue;
        }
        return {std::move(made)};
    }
    return {std::nullopt, EEXIST};
}

// One save of the catalogue, and what became of the previous content.
class Save {
public:
    Save(const Pharmacy& pharmacy, const std::string& path,
         const std::optional<FileIdentity>& known, std::ostream& messages)
        : pharmacy(pharmacy), path(path), known(known), messages(messages) {}

    // The version saved, for a regular file.
    std::optional<FileIdentity> run();

    // What the failure line says of the previous content.
    std::string fateOfPrevious() const {
        if (previousTouched) {
            return keptAs.empty() ? "the file may hold an incomplete catalogue"
                                  : "the previous content is kept as " + keptAs;
        }
        return "the previous file is unchanged";
    }

private:
    std::optional<FileIdentity> replaceByRename(const std::string& file,
                                                const std::optional<struct stat>& previous);
    std::optional<FileIdentity> writeInPlace(bool create);
    void copyToBackup(int source, const struct stat& status);
    // Gives `from` the next free backup name of `base`, and says so.
    void linkToBackup(const std::string& from, const std::string& base);
    void announceBackup(const std::string& name) {
        keptAs = name;
        messages << "The previous " << path << " is kept as " << name << '\n' << std::flush;
    }

    const Pharmacy& pharmacy;
    const std::string& path;
    const std::optional<FileIdentity>& known;
    std::ostream& messages;
    std::string keptAs;
    bool previousTouched = false;
};

std::optional<FileIdentity> Save::run() {
    std::string file = path;
    struct stat link {};
    if (sys().lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        const std::unique_ptr<char, decltype(&std::free)> resolved(
            sys().realpath(path.c_str(), nullptr), &std::free);
        if (!resolved) {
            // A link to a file yet to be made (or to nowhere): writing
            // through the name makes the file, or fails as opening it would.
            return writeInPlace(true);
        }
        file = resolved.get();
    }
    struct stat status {};
    if (sys().stat(file.c_str(), &status) != 0) {
        if (errno != ENOENT) {
            failUnopened(pharmacy, std::strerror(errno));
        }
        return replaceByRename(file, std::nullopt);
    }
    if (S_ISDIR(status.st_mode)) {
        failUnopened(pharmacy, std::strerror(EISDIR));
    }
    if (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode)) {
        failUnopened(pharmacy, S_ISFIFO(status.st_mode) ? "a FIFO is in its place"
                                                        : "a socket is in its place");
    }
    // The rename is only for a plain file of the user's own: a rename would
    // change anything else (a device, other links, another owner).
    if (S_ISREG(status.st_mode) && status.st_nlink == 1 && status.st_uid == ::geteuid()) {
        if (sys().mayWrite(file.c_str()) != 0) {
            failUnopened(pharmacy, std::strerror(errno));
        }
        return replaceByRename(file, status);
    }
    return writeInPlace(false);
}

std::optional<FileIdentity> Save::replaceByRename(const std::string& file,
                                                  const std::optional<struct stat>& previous) {
    TemporaryAttempt attempt = createTemporary(file);
    if (!attempt.file) {
        if (folderRefusesNewFiles(attempt.error)) {
            return writeInPlace(!previous);
        }
        failUnopened(pharmacy, std::strerror(attempt.error));
    }
    TemporaryFile& temporary = *attempt.file;
    const int fd = temporary.file.get();
    // The owner, group and mode come before the first byte of the catalogue.
    if (previous) {
        if (sys().fchown(fd, previous->st_uid, previous->st_gid) != 0) {
            if (errno == EPERM) {
                return writeInPlace(false); // the group cannot be given: keep the file itself
            }
            fail(errno);
        }
    }
    const mode_t mode = previous ? previous->st_mode & 07777 : 0666 & ~currentUmask();
    if (sys().fchmod(fd, mode) != 0) {
        fail(errno);
    }
    DescriptorOutput output(fd);
    writeCatalogue(pharmacy, output);
    struct stat written {};
    if (sys().fsync(fd) != 0 || sys().fstat(fd, &written) != 0) {
        fail(errno);
    }
    // The temporary stays open, and so locked, until it is renamed: nothing
    // may take it for a stale one meanwhile. Once synced, its close has
    // nothing left to report.
    // Checked last, so that a file replaced while this run was open is kept.
    struct stat current {};
    if (sys().lstat(file.c_str(), &current) == 0 && S_ISREG(current.st_mode) &&
        (!known || !(FileIdentity::of(current) == *known))) {
        linkToBackup(file, file);
    }
    if (sys().rename(temporary.name.c_str(), file.c_str()) != 0) {
        fail(errno);
    }
    temporary.keep();
    // The file is in place once renamed; syncing its folder only makes the
    // rename survive a power cut, and a folder the user may not read is no
    // failure of the save.
    const Descriptor folder(
        sys().open(directoryOf(file).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
    if (folder.isOpen()) {
        sys().fsync(folder.get());
    }
    return FileIdentity::of(written);
}

void Save::linkToBackup(const std::string& from, const std::string& base) {
    const std::string stamp = backupStamp();
    for (int attempt = 0; attempt < backupAttempts; ++attempt) {
        const std::string name = backupName(base, stamp, attempt);
        if (sys().link(from.c_str(), name.c_str()) == 0) {
            announceBackup(name);
            return;
        }
        if (errno != EEXIST) {
            fail(errno);
        }
    }
    fail(EEXIST);
}

// Keeps a copy of what `source` holds, before anything is written to it. The
// copy is made as a temporary file, then given the backup's name once
// complete, so that a run killed part way leaves no cut copy under that name
// (and the next save reclaims the temporary). A folder that takes no new file
// is no failure: the save goes on without a copy.
void Save::copyToBackup(int source, const struct stat& status) {
    TemporaryAttempt attempt = createTemporary(path);
    if (!attempt.file) {
        if (folderRefusesNewFiles(attempt.error)) {
            messages << "No copy of " << path << " could be kept (" << std::strerror(attempt.error)
                     << "); it is written in place\n"
                     << std::flush;
            return;
        }
        fail(attempt.error);
    }
    TemporaryFile& copy = *attempt.file;
    DescriptorOutput output(copy.file.get());
    std::vector<char> block(std::size_t{1} << 20);
    off_t offset = 0;
    for (;;) {
        const ssize_t count = sys().pread(source, block.data(), block.size(), offset);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            fail(errno);
        }
        if (count == 0) {
            break;
        }
        if (!output.writeAll(block.data(), static_cast<std::size_t>(count))) {
            fail(output.error);
        }
        offset += count;
    }
    if (offset != status.st_size) {
        fail(EIO);
    }
    if (sys().fchmod(copy.file.get(), status.st_mode & 0777) != 0 ||
        sys().fsync(copy.file.get()) != 0 || copy.file.close() != 0) {
        fail(errno);
    }
    const std::string stamp = backupStamp();
    for (int attempt = 0; attempt < backupAttempts; ++attempt) {
        const std::string name = backupName(path, stamp, attempt);
        if (sys().renameNoReplace(copy.name.c_str(), name.c_str()) == 0) {
            copy.keep();
            announceBackup(name);
            return;
        }
        if (errno == EINVAL) {
            // A file system without it: a second name, and the temporary's
            // name removed as the copy goes.
            linkToBackup(copy.name, path);
            return;
        }
        if (errno != EEXIST) {
            fail(errno);
        }
    }
    fail(EEXIST);
}

// Writes the catalogue over the file where it stands: for what a rename
// would change. A regular file's content is first copied under a backup name
// and the new size reserved, so that nothing is truncated before the space
// is there.
std::optional<FileIdentity> Save::writeInPlace(bool create) {
    const int flags = O_NONBLOCK | O_CLOEXEC | (create ? O_CREAT : 0);
    Descriptor file(sys().open(path.c_str(), O_RDWR | flags, 0666));
    bool readable = true;
    if (!file.isOpen() && errno == EACCES) {
        file = Descriptor(sys().open(path.c_str(), O_WRONLY | flags, 0666));
        readable = false;
    }
    if (!file.isOpen()) {
        failUnopened(pharmacy, std::strerror(errno));
    }
    struct stat status {};
    if (sys().fstat(file.get(), &status) != 0) {
        fail(errno);
    }
    if (!S_ISREG(status.st_mode)) {
        if (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode) || S_ISDIR(status.st_mode)) {
            failUnopened(pharmacy, "not a regular file or device");
        }
        // A device takes the bytes as they come.
        if (sys().setBlocking(file.get()) != 0) {
            fail(errno);
        }
        DescriptorOutput output(file.get());
        writeCatalogue(pharmacy, output);
        if (file.close() != 0) {
            fail(errno);
        }
        return std::nullopt;
    }
    if (status.st_size > 0) {
        if (readable) {
            copyToBackup(file.get(), status);
        } else {
            messages << "No copy of " << path << " could be kept (" << std::strerror(EACCES)
                     << "); it is written in place\n"
                     << std::flush;
        }
    }
    const auto size = static_cast<off_t>(encodedSize(pharmacy));
    if (sys().reserve(file.get(), size) != 0) {
        fail(errno);
    }
    previousTouched = status.st_size > 0;
    DescriptorOutput output(file.get());
    writeCatalogue(pharmacy, output);
    struct stat written {};
    if (sys().truncate(file.get(), size) != 0 || sys().fsync(file.get()) != 0 ||
        sys().fstat(file.get(), &written) != 0 || file.close() != 0) {
        fail(errno);
    }
    return FileIdentity::of(written);
}

} // namespace

const SystemCalls& realSystemCalls() {
    return realCalls;
}

SystemCalls& databaseSystemCalls() {
    return callsInUse;
}

FileIdentity FileIdentity::of(const struct stat& status) {
    return {status.st_dev, status.st_ino, status.st_size, status.st_mtim};
}

bool FileIdentity::operator==(const FileIdentity& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec;
}

LoadResult loadDatabase(Pharmacy& pharmacy, const std::string& path) {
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

DatabaseFile::DatabaseFile(std::string path, std::ostream& messages)
    : path(std::move(path)), messages(&messages) {}

LoadResult DatabaseFile::load(Pharmacy& pharmacy) {
    markOpenInMenu();
    known.reset();
    return loadFile(pharmacy, path, &known);
}

void DatabaseFile::markOpenInMenu() {
    if (!menuRun || openMark) {
        return;
    }
    openMark.emplace(path);
    if (openMark->openElsewhere()) {
        *messages << path << " is already open in another run ("
                  << describeHolder(openMark->otherRun(), "%H:%M")
                  << "); the later save keeps the other's file only as a backup\n"
                  << std::flush;
    }
}

bool DatabaseFile::save(const Pharmacy& pharmacy) {
    markOpenInMenu();
    return saveHolding(pharmacy, false);
}

bool DatabaseFile::saveHolding(const Pharmacy& pharmacy, bool locked) {
    const auto notSaved = [this](const std::string& reason, const std::string& fate) {
        *messages << path << " was not saved (" << reason << "); " << fate << '\n' << std::flush;
        return false;
    };
    std::optional<SaveLock> lock;
    if (!locked) {
        lock.emplace(SaveLock::take(path, lockWait));
        if (lock->outcome() == SaveLock::Outcome::failed) {
            return notSaved(lock->message(), "the previous file is unchanged");
        }
        if (!lock->message().empty()) {
            *messages << lock->message() << '\n' << std::flush;
        }
    }
    const SignalsHeld held;
    Save save(pharmacy, path, known, *messages);
    try {
        known = save.run();
        return true;
    } catch (const SaveFailed& failure) {
        if (!failure.writeError.empty()) {
            *messages << failure.writeError << '\n';
        }
        return notSaved(failure.reason, save.fateOfPrevious());
    } catch (const std::bad_alloc&) {
        return notSaved(std::strerror(ENOMEM), save.fateOfPrevious());
    }
}

int saveFromWriteCommand(const std::string& path, Pharmacy& pharmacy,
                         const std::function<void(Pharmacy&)>& change, std::ostream& messages,
                         std::chrono::milliseconds lockWait) {
    const SaveLock lock = SaveLock::take(path, lockWait);
    if (lock.outcome() == SaveLock::Outcome::failed) {
        messages << path << " was not saved (" << lock.message()
                 << "); the previous file is unchanged\n"
                 << std::flush;
        return 2;
    }
    if (!lock.message().empty()) {
        messages << lock.message() << '\n' << std::flush;
    }
    if (lock.outcome() == SaveLock::Outcome::held) {
        if (const auto holder = menuRunHolding(lock.descriptor())) {
            messages << "pharmacy-db: " << path << " is open in the menu ("
                     << describeHolder(*holder, "%H:%M") << "); nothing was written\n"
                     << std::flush;
            return 2;
        }
    }
    DatabaseFile file(path, messages);
    file.menuRun = false;
    loadFile(pharmacy, path, &file.known, true);
    change(pharmacy);
    return file.saveHolding(pharmacy, true) ? 0 : 2;
}
