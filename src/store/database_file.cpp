#include "store/database_file.h"

#include "base/local_time.h"
#include "base/write_all.h"
#include "store/background_sha256.h"
#include "store/catalogue.h"
#include "store/codec.h"
#include "store/file_now_reader.h"
#include "store/heap_hint.h"
#include "store/ledger_file.h"
#include "store/merge.h"
#include "store/pending_changes.h"
#include "store/unmerged_lots.h"
#include "system_calls.h"

#include <cereal/details/helpers.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <string_view>
#include <sys/file.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

SystemCalls& sys() {
    return databaseSystemCalls();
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

// Writes to a descriptor and keeps the errno of a failed write. `touched`,
// where given, turns true as the first byte goes to the file; `hash`, where
// given, hashes the bytes as they are written.
class DescriptorOutput : public ByteOutput {
public:
    explicit DescriptorOutput(int fd, bool* touched = nullptr, BackgroundSha256* hash = nullptr)
        : fd(fd), touched(touched), hash(hash) {}
    bool writeAll(const char* data, std::size_t size) override {
        if (touched != nullptr) {
            *touched = true;
        }
        if (!::writeAll(fd, {data, size}, sys().write)) {
            error = errno;
            return false;
        }
        written += size;
        if (written - queued >= writebackStep) {
            // The disk starts on what is written while the rest is encoded,
            // so that the sync at the end has little left to wait for. Only
            // advice: a refusal changes nothing.
            sync_file_range(fd, static_cast<off_t>(queued), static_cast<off_t>(written - queued),
                            SYNC_FILE_RANGE_WRITE);
            queued = written;
        }
#ifndef PHARMACY_BENCH_UNHASHED_SAVE
        if (hash != nullptr) {
            if (data == given) {
                hash->handOver(size); // hashed where it was encoded
            } else {
                hash->update({data, size});
            }
        }
#endif
        given = nullptr;
        return true;
    }
#ifndef PHARMACY_BENCH_UNHASHED_SAVE
    // The hash's own blocks, so that the bytes are not copied to be hashed.
    char* nextBlock() override {
        given = hash != nullptr ? hash->freeBlock() : nullptr;
        return given;
    }
#endif
    int error = 0;

private:
    static constexpr std::uint64_t writebackStep = std::uint64_t{8} << 20;
    int fd;
    bool* touched;
    BackgroundSha256* hash;
    std::uint64_t written = 0;
    std::uint64_t queued = 0;
    char* given = nullptr; // the hash's block, given out last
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

LoadResult loadFile(Catalogue& pharmacy, const std::string& path,
                    std::optional<FileIdentity>* identity, bool lockHeld = false,
                    std::optional<std::uint64_t>* saves = nullptr) {
    return readFile(
        path, identity,
        [&](ByteInput& input, std::uint64_t size) {
            adviseHeapForLoad(size);
            return readCatalogue(pharmacy, input, size);
        },
        lockHeld, saves);
}

// The totals of the file at `path`, read under the save's lock; none where
// it cannot be read.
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
        readFile(
            path, nullptr,
            [&](DescriptorInput& input, std::uint64_t size) {
                return visitCatalogue(input, size, counter);
            },
            true);
    } catch (const cereal::Exception&) {
        return std::nullopt;
    }
    return counter.totals;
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

// Writes the catalogue, with the lots added as it is encoded, to `output`,
// and returns the totals written; a short write becomes a SaveFailed.
CatalogueTotals writeCatalogue(const Catalogue& pharmacy, std::span<const AddedLot> added,
                               DescriptorOutput& output) {
    try {
        return writeCatalogue(pharmacy, output, added);
    } catch (const cereal::Exception& error) {
        throw SaveFailed{std::strerror(output.error), error.what()};
    }
}

// The failure of a save whose file could not be opened for writing: as the
// write error has it, its first write fails with nothing written.
[[noreturn]] void failUnopened(const Catalogue& pharmacy, const std::string& reason) {
    UnopenedOutput nothing;
    try {
        writeCatalogue(pharmacy, nothing);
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

// Whether `name` is one that backupName gives `file`'s base name.
bool isBackupName(std::string_view name, std::string_view base) {
    if (!name.starts_with(base) || !name.substr(base.size()).starts_with('.')) {
        return false;
    }
    name.remove_prefix(base.size() + 1);
    const auto digits = [&name](std::size_t count) {
        if (name.size() < count || !std::all_of(name.begin(), name.begin() + count,
                                                [](char c) { return c >= '0' && c <= '9'; })) {
            return false;
        }
        name.remove_prefix(count);
        return true;
    };
    if (!digits(8) || !name.starts_with('-') || (name.remove_prefix(1), !digits(6))) {
        return false;
    }
    if (name.starts_with('-')) {
        name.remove_prefix(1);
        const auto end =
            std::find_if(name.begin(), name.end(), [](char c) { return c < '0' || c > '9'; });
        if (end == name.begin()) {
            return false;
        }
        name.remove_prefix(static_cast<std::size_t>(end - name.begin()));
    }
    return name == ".bak";
}

// The backup name beside `file` that is another link of the file `status`
// describes, or "". (std::filesystem's iterator that reports errors by code
// is noexcept, and would end the run on std::bad_alloc.)
std::string backupLinkOf(const std::string& file, const struct stat& status) {
    const std::string prefix = file.substr(0, file.rfind('/') + 1);
    const std::string base = file.substr(prefix.size());
    struct CloseFolder {
        void operator()(DIR* folder) const { ::closedir(folder); }
    };
    const std::unique_ptr<DIR, CloseFolder> folder(::opendir(directoryOf(file).c_str()));
    if (!folder) {
        return "";
    }
    while (const dirent* entry = ::readdir(folder.get())) {
        struct stat named {};
        if (isBackupName(entry->d_name, base) &&
            sys().lstat((prefix + entry->d_name).c_str(), &named) == 0 && S_ISREG(named.st_mode) &&
            named.st_dev == status.st_dev && named.st_ino == status.st_ino) {
            return prefix + entry->d_name;
        }
    }
    return "";
}

// The temporary files' names beside `file`: ".tmp", then ".tmp1" to ".tmp99".
std::string temporaryName(const std::string& file, int index) {
    return file + ".tmp" + (index == 0 ? "" : std::to_string(index));
}
constexpr int temporaryNames = 100;

// Why no temporary file could be made: EEXIST where every name is another
// live run's.
std::string temporaryFailure(int error) {
    if (error == EEXIST) {
        return "every temporary name beside it is taken by another run";
    }
    return std::strerror(error);
}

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
    Save(const Catalogue& pharmacy, std::span<const AddedLot> added, const std::string& path,
         const std::optional<FileIdentity>& known, std::ostream& messages)
        : pharmacy(pharmacy), added(added), path(path), known(known), messages(messages) {}

    // The version saved, for a regular file.
    std::optional<FileIdentity> run();

    // The SHA-256 of the bytes the save wrote; once, after run().
    std::string writtenSha256() { return hash.finishHex(); }
    // The totals of the catalogue the save wrote, after run().
    const CatalogueTotals& totalsWritten() const { return written; }
    // The backup the save kept of the previous content; empty when none.
    const std::string& backupKept() const { return keptAs; }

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
    // Keeps what `source` holds as a copy named after `base`: under the next
    // free backup name, or, where `replacing` is given, under that name.
    void copyToBackup(int source, const struct stat& status, const std::string& base,
                      const std::string& replacing = "");
    // Gives `from` the next free backup name of `base`, and says so. Where
    // the file system makes no links and `copyIfRefused`, keeps a copy instead.
    void linkToBackup(const std::string& from, const std::string& base, bool copyIfRefused);
    void keepPreviousByCopy(const std::string& file);
    void announceBackup(const std::string& name) {
        keptAs = name;
        messages << "The previous " << path << " is kept as " << name << '\n' << std::flush;
    }

    const Catalogue& pharmacy;
    std::span<const AddedLot> added;
    const std::string& path;
    const std::optional<FileIdentity>& known;
    std::ostream& messages;
    std::string keptAs;
    // Whether the backup is another link of the file, and the name it is named after.
    bool keptAsLink = false;
    std::string keptBase;
    // The backup that is the file's only other link, if it is one.
    std::string linkedBackup;
    bool previousTouched = false;
    BackgroundSha256 hash; // of the catalogue's bytes as they are written
    CatalogueTotals written;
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
    // change anything else (a device, other links, another owner). A second
    // link that is a backup of this program's own is left by a save killed
    // before its rename: the rename leaves that backup as it is.
    if (S_ISREG(status.st_mode) && status.st_uid == ::geteuid() &&
        (status.st_nlink == 1 ||
         (status.st_nlink == 2 && !(linkedBackup = backupLinkOf(file, status)).empty()))) {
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
        failUnopened(pharmacy, temporaryFailure(attempt.error));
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
    hash.prepare(ByteOutput::defaultBlockSize);
    DescriptorOutput output(fd, nullptr, &hash);
    written = writeCatalogue(pharmacy, added, output);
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
        if (!linkedBackup.empty() && current.st_ino == previous->st_ino &&
            current.st_dev == previous->st_dev) {
            announceBackup(linkedBackup); // already kept under that name
            keptAsLink = true;
            keptBase = file;
        } else {
            linkToBackup(file, file, true);
        }
    }
    // Nothing after the rename may fail the save: the folder's name is
    // taken before it.
    const std::string folderName = directoryOf(file);
    if (sys().rename(temporary.name.c_str(), file.c_str()) != 0) {
        if (errno == EBUSY || errno == EXDEV) {
            // The file is a mount point of its own (a file bind-mounted in
            // its place): only a write through it reaches it.
            attempt.file.reset();
            return writeInPlace(false);
        }
        fail(errno);
    }
    temporary.keep();
    // The rename gives the file a new change time: the version saved is the
    // one named now.
    sys().fstat(fd, &written);
    // The file is in place once renamed; syncing its folder only makes the
    // rename survive a power cut, and a folder the user may not read is no
    // failure of the save.
    const Descriptor folder(sys().open(folderName.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
    if (folder.isOpen()) {
        sys().fsync(folder.get());
    }
    return FileIdentity::of(written);
}

// The errors of a file system that makes no hard links (exFAT, some network
// shares) or no more of them.
bool linksRefused(int error) {
    return error == EPERM || error == EOPNOTSUPP || error == EXDEV || error == EMLINK ||
           error == ENOSYS;
}

void Save::linkToBackup(const std::string& from, const std::string& base, bool copyIfRefused) {
    const std::string stamp = backupStamp();
    for (int attempt = 0; attempt < backupAttempts; ++attempt) {
        const std::string name = backupName(base, stamp, attempt);
        if (sys().link(from.c_str(), name.c_str()) == 0) {
            announceBackup(name);
            keptAsLink = true;
            keptBase = base;
            return;
        }
        if (copyIfRefused && linksRefused(errno)) {
            keepPreviousByCopy(from);
            return;
        }
        if (errno != EEXIST) {
            fail(errno);
        }
    }
    fail(EEXIST);
}

void Save::keepPreviousByCopy(const std::string& file) {
    const Descriptor source(
        sys().open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0));
    struct stat status {};
    if (!source.isOpen() || sys().fstat(source.get(), &status) != 0) {
        fail(errno);
    }
    copyToBackup(source.get(), status, file);
}

// Keeps a copy of what `source` holds, before anything is written to it. The
// copy is made as a temporary file, then given the backup's name once
// complete, so that a run killed part way leaves no cut copy under that name
// (and the next save reclaims the temporary). A folder that takes no new file
// is no failure: the save goes on without a copy.
void Save::copyToBackup(int source, const struct stat& status, const std::string& base,
                        const std::string& replacing) {
    TemporaryAttempt attempt = createTemporary(base);
    if (!attempt.file) {
        if (replacing.empty() && folderRefusesNewFiles(attempt.error)) {
            messages << "No copy of " << path << " could be kept (" << std::strerror(attempt.error)
                     << "); it is written in place\n"
                     << std::flush;
            return;
        }
        throw SaveFailed{temporaryFailure(attempt.error)};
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
        throw SaveFailed{"the file changed while a copy of it was made"};
    }
    // The copy is readable by no more users than the original: it takes the
    // original's group, or, where the user may not give it that group, no
    // rights for group and others.
    const bool grouped = sys().fchown(copy.file.get(), static_cast<uid_t>(-1), status.st_gid) == 0;
    const mode_t mode = status.st_mode & (grouped ? 0777 : 0700);
    if (sys().fchmod(copy.file.get(), mode) != 0 || sys().fsync(copy.file.get()) != 0 ||
        copy.file.close() != 0) {
        fail(errno);
    }
    if (!replacing.empty()) {
        if (sys().rename(copy.name.c_str(), replacing.c_str()) != 0) {
            fail(errno);
        }
        copy.keep();
        keptAsLink = false;
        return;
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
            linkToBackup(copy.name, base, false);
            keptAsLink = false;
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
        hash.prepare(ByteOutput::defaultBlockSize);
        DescriptorOutput output(file.get(), nullptr, &hash);
        written = writeCatalogue(pharmacy, added, output);
        if (file.close() != 0) {
            fail(errno);
        }
        return std::nullopt;
    }
    if (status.st_size > 0) {
        if (!keptAs.empty()) {
            // Kept already as the rename was refused; a link would take this
            // write too, so it becomes a copy first.
            if (keptAsLink) {
                copyToBackup(file.get(), status, keptBase, keptAs);
            }
        } else if (readable) {
            copyToBackup(file.get(), status, path);
        } else {
            messages << "No copy of " << path << " could be kept (" << std::strerror(EACCES)
                     << "); it is written in place\n"
                     << std::flush;
        }
    }
    const auto size = static_cast<off_t>(encodedSize(pharmacy, added));
    if (sys().reserve(file.get(), size) != 0) {
        fail(errno);
    }
    // Whatever memory the write needs is taken before its first byte: until
    // then, the file is as it was.
    // (An empty file holds nothing to lose.)
    bool emptyTouched = false;
    hash.prepare(ByteOutput::defaultBlockSize);
    DescriptorOutput output(file.get(), status.st_size > 0 ? &previousTouched : &emptyTouched,
                            &hash);
    written = writeCatalogue(pharmacy, added, output);
    struct stat written {};
    if (sys().truncate(file.get(), size) != 0 || sys().fsync(file.get()) != 0 ||
        sys().fstat(file.get(), &written) != 0 || file.close() != 0) {
        fail(errno);
    }
    return FileIdentity::of(written);
}

// A version of the file as the lock file records it for the next save:
// device, inode, size, modification and change times, then its SHA-256.
std::string versionRecord(const FileIdentity& identity, std::string_view sha256) {
    const auto time = [](const std::timespec& at) {
        return std::to_string(at.tv_sec) + "." + std::to_string(at.tv_nsec);
    };
    std::string record = "file " + std::to_string(identity.device) + " " +
                         std::to_string(identity.inode) + " " + std::to_string(identity.size) +
                         " " + time(identity.modified) + " " + time(identity.changed) + " ";
    record += sha256;
    return record;
}

} // namespace

FileIdentity FileIdentity::of(const struct stat& status) {
    return {status.st_dev, status.st_ino, status.st_size, status.st_mtim, status.st_ctim};
}

bool FileIdentity::operator==(const FileIdentity& other) const {
    const auto same = [](const std::timespec& a, const std::timespec& b) {
        return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
    };
    return device == other.device && inode == other.inode && size == other.size &&
           same(modified, other.modified) && same(changed, other.changed);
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

DatabaseFile::DatabaseFile(std::string path, std::ostream& messages)
    : path(std::move(path)), messages(&messages) {}

LoadResult DatabaseFile::load(Catalogue& pharmacy) {
    markOpenInMenu();
    known.reset();
    std::optional<FileIdentity> identity;
    std::optional<std::uint64_t> saves;
    const LoadResult result = loadFile(pharmacy, path, &identity, false, &saves);
    if (identity) {
        known = FileVersion{*identity, saves};
    }
    base = result.outcome == LoadOutcome::fileMissing ? Base::readMissing : Base::read;
    pharmacy.pendingChanges().clear();
    pharmacy.runChanges().clear();
    pharmacy.runChanges().keep(menuRun);
    pharmacy.pendingChanges().stampEach(menuRun);
    return result;
}

void DatabaseFile::startWithoutReading() {
    struct stat found {};
    if (sys().stat(path.c_str(), &found) == 0) {
        *messages << path
                  << " exists and was not read; saving will replace it (the previous file is "
                     "kept as a backup)\n"
                  << std::flush;
    }
}

void DatabaseFile::markOpenInMenu() {
    if (!menuRun || openMark) {
        return;
    }
    openMark.emplace(path);
    if (!openMark->unusable().empty()) {
        *messages << "The lock file " << lockFileName(path) << " is not the program's own ("
                  << openMark->unusable() << "); " << path << " is read without it\n"
                  << std::flush;
    }
    if (openMark->openElsewhere()) {
        *messages << path << " is already open in another run ("
                  << describeHolder(openMark->otherRun(), "%H:%M")
                  << "); saves merge with its changes\n"
                  << std::flush;
    }
}

bool DatabaseFile::notSaved(const std::string& reason, const std::string& fate) {
    *messages << path << " was not saved (" << reason << "); " << fate << '\n' << std::flush;
    return false;
}

bool DatabaseFile::save(Catalogue& pharmacy) {
    markOpenInMenu();
    std::optional<SaveLock> lock;
    try {
        lock.emplace(SaveLock::take(path, lockWait));
    } catch (const std::bad_alloc&) {
        return notSaved(std::strerror(ENOMEM), "the previous file is unchanged");
    }
    if (lock->outcome() == SaveLock::Outcome::failed) {
        return notSaved(lock->message(), "the previous file is unchanged");
    }
    if (!lock->message().empty()) {
        *messages << lock->message() << '\n' << std::flush;
    }
    struct stat now {};
    const bool regular = sys().stat(path.c_str(), &now) == 0 && S_ISREG(now.st_mode);
    const bool saved = [&] {
        if (!regular) {
            return saveHolding(pharmacy, *lock);
        }
        if (base == Base::notRead) {
            // Replaced as the run was told at its start: the ledger says what went.
            std::optional<CatalogueTotals> replaced;
            try {
                replaced = totalsOfFile(path);
            } catch (const std::bad_alloc&) {
                return notSaved(std::strerror(ENOMEM), "the previous file is unchanged");
            }
            return saveHolding(pharmacy, *lock, {}, replacedEntry(replaced));
        }
        if (known && *known == FileVersion{FileIdentity::of(now), lock->saveCount()}) {
            return saveHolding(pharmacy, *lock);
        }
        return mergeAndSave(pharmacy, *lock);
    }();
    if (saved || base != Base::notRead) {
        // From the first save on, the file is this run's too: later saves merge.
        base = Base::read;
        pharmacy.runChanges().keep(menuRun);
        pharmacy.pendingChanges().stampEach(menuRun);
    }
    return saved;
}

bool DatabaseFile::mergeAndSave(Catalogue& pharmacy, SaveLock& lock) {
    // The file as it is now, read as a reader's pass reads it: what it holds
    // as the run holds it is taken from the run's catalogue, not made again.
    FileNowReader reader(pharmacy.getCatalogue(), pharmacy.runChanges());
    std::optional<FileIdentity> identity;
    try {
        readFile(
            path, &identity,
            [&](DescriptorInput& input, std::uint64_t size) {
                return visitCatalogue(input, size, reader);
            },
            true);
    } catch (const LoadError& error) {
        *messages << error.what() << '\n';
        return notSaved(error.reason().empty()
                            ? "it cannot be read as it is now"
                            : "it cannot be read as it is now: " + error.reason(),
                        "the previous file is unchanged");
    } catch (const std::bad_alloc&) {
        return notSaved(std::strerror(ENOMEM), "the previous file is unchanged");
    }
    // From here the run's catalogue is the file's with the run's changes
    // made again; a save that then fails leaves it so, with the changes
    // still to make again at the next save, which merges anew.
    PendingChanges ownEntries = std::move(pharmacy.pendingChanges());
    pharmacy.pendingChanges() = PendingChanges{};
    RunChanges replay = std::move(pharmacy.runChanges());
    pharmacy.runChanges() = RunChanges{};
    const auto keepChanges = [&] {
        pharmacy.pendingChanges() = std::move(ownEntries);
        pharmacy.pendingChanges().stampEach(menuRun);
        pharmacy.runChanges() = std::move(replay);
        pharmacy.runChanges().keep(menuRun);
        return false;
    };
    auto [ownLabel, own] = pharmacy.takeCatalogue();
    try {
        pharmacy.assignLoaded(reader.fileLabel(), reader.build(own));
    } catch (const std::bad_alloc&) {
        pharmacy.assignLoaded(std::move(ownLabel), std::move(own)); // nothing was moved yet
        notSaved(std::strerror(ENOMEM), "the previous file is unchanged");
        return keepChanges();
    }
    freeInBackground(std::move(own));
    MergeOutcome outcome;
    std::string unmergedName;
    try {
        outcome = applyRunChanges(replay, pharmacy);
        if (!outcome.unmerged.empty()) {
            struct stat database {};
            const bool found = sys().stat(path.c_str(), &database) == 0;
            const std::optional<std::string> name =
                writeUnmergedLots(path, outcome.unmerged, found ? &database : nullptr);
            if (!name) {
                notSaved("the lots it could not merge cannot be kept: " +
                             std::string(std::strerror(errno)),
                         "the previous file is unchanged");
                return keepChanges();
            }
            unmergedName = *name;
        }
    } catch (const std::bad_alloc&) {
        notSaved(std::strerror(ENOMEM), "the previous file is unchanged");
        return keepChanges();
    }
    // What was read is what is replaced: no backup of it is needed.
    const std::optional<FileVersion> formerlyKnown = known;
    if (identity) {
        known = FileVersion{*identity, lock.saveCount()};
    }
    // The entries of changes already in the file but not yet recorded go first.
    const bool saved = saveHolding(pharmacy, lock);
    if (!fileWritten) {
        known = formerlyKnown;
        if (!unmergedName.empty()) {
            sys().unlink(unmergedName.c_str());
        }
        return keepChanges();
    }
    pharmacy.runChanges().keep(menuRun);
    pharmacy.pendingChanges().stampEach(menuRun);
    for (std::size_t k = 0; k < outcome.notices.size(); ++k) {
        *messages << outcome.notices[k];
        if (std::ranges::find(outcome.naming, k) != outcome.naming.end()) {
            *messages << "; written to " << unmergedName;
        }
        *messages << '\n';
    }
    *messages << std::flush;
    return saved;
}

bool DatabaseFile::saveHolding(Catalogue& pharmacy, SaveLock& lock, std::span<const AddedLot> added,
                               const std::optional<LedgerEntry>& first) {
    const SignalsHeld held;
    fileWritten = false;
    // Opened before the file is put in place: a file saved is a file whose
    // changes can be recorded.
    std::optional<LedgerFile> ledger;
    std::string ledgerPath;
    std::optional<Save> save;
    std::optional<FileIdentity> written;
    std::optional<LedgerEntry> outside;
    std::optional<FileIdentity> knownIdentity;
    if (known) {
        knownIdentity = known->identity;
    }
    try {
        ledgerPath = ledgerFileName(path);
        struct stat database {};
        const bool databaseFound =
            sys().stat(path.c_str(), &database) == 0 && S_ISREG(database.st_mode);
        ledger.emplace(LedgerFile::open(ledgerPath, databaseFound ? &database : nullptr));
        if (ledger->outcome() == LedgerFile::Outcome::failed) {
            return notSaved("its ledger " + ledgerPath + " cannot be opened: " + ledger->reason(),
                            "the previous file is unchanged");
        }
        // A disk too full for the entries fails the save, not the record.
        if (ledger->outcome() == LedgerFile::Outcome::open) {
            const PendingChanges& changes = pharmacy.pendingChanges();
            const std::uint64_t entries = notRecorded.size() + changes.size() + (first ? 1 : 0);
            if (const auto failure = ledger->reserve(
                    ledgerBytesFor(entries, notRecorded.textBytes() + changes.textBytes()))) {
                ledger->removeIfMadeEmpty(ledgerPath);
                return notSaved("its ledger " + ledgerPath +
                                    " has no room for the entries: " + *failure,
                                "the previous file is unchanged");
            }
        }
        if (ledger->outcome() == LedgerFile::Outcome::open && !first && databaseFound) {
            outside = outsideChange(*ledger, lock, database);
        }
        save.emplace(pharmacy, added, path, knownIdentity, *messages);
        written = save->run();
        fileWritten = true;
        const std::optional<std::uint64_t> saves = lock.countSave();
        known.reset();
        if (written) {
            known = FileVersion{*written, saves};
        }
    } catch (const SaveFailed& failure) {
        ledger->removeIfMadeEmpty(ledgerPath);
        if (!failure.writeError.empty()) {
            *messages << failure.writeError << '\n';
        }
        return notSaved(failure.reason, save->fateOfPrevious());
    } catch (const std::bad_alloc&) {
        if (ledger) {
            ledger->removeIfMadeEmpty(ledgerPath);
        }
        return notSaved(std::strerror(ENOMEM),
                        save ? save->fateOfPrevious() : "the previous file is unchanged");
    }
    // In the file now: no change of these is to be applied again.
    pharmacy.runChanges().clear();
    std::string sha256;
    std::string backupName;
    try {
        sha256 = save->writtenSha256();
        backupName = save->backupKept();
        lastWrittenSha256 = sha256;
        if (written) {
            // The next save knows the file it finds as this one left it
            // without reading it.
            lock.recordSave(versionRecord(*written, sha256));
        }
    } catch (const std::bad_alloc&) {
        notRecorded.appendFrom(std::move(pharmacy.pendingChanges()));
        return unrecorded(pharmacy, std::strerror(ENOMEM));
    }
    return record(pharmacy, save->totalsWritten(), *ledger, sha256, backupName,
                  outside ? outside : first);
}

std::optional<LedgerEntry> DatabaseFile::outsideChange(const LedgerFile& ledger,
                                                       const SaveLock& lock,
                                                       const struct stat& found) {
    const std::optional<LedgerEntry> last = ledger.lastSave();
    if (!last || !last->sha256 || !last->totals) {
        return std::nullopt;
    }
    // The file as the last save under the lock left it is known by its
    // identity; any other is read.
    const std::string record = lock.lastSave();
    const std::string identity = versionRecord(FileIdentity::of(found), "");
    std::optional<std::string> sha256;
    if (!record.empty() && record.starts_with(identity) && record.size() == identity.size() + 64) {
        sha256 = record.substr(identity.size());
    } else {
        sha256 = fileSha256(path);
    }
    if (sha256 == last->sha256) {
        return std::nullopt;
    }
    // This run's own save whose entries the ledger could not take: they
    // come now, and the ledger is told no outside change.
    if (!notRecorded.empty() && sha256 == lastWrittenSha256) {
        return std::nullopt;
    }
    return outsideChangeEntry(sha256, sha256 ? totalsOfFile(path) : std::nullopt, *last->totals);
}

bool DatabaseFile::unrecorded(const Catalogue& pharmacy, const std::string& reason) {
    const std::size_t count = notRecorded.size() + pharmacy.pendingChanges().size();
    *messages << ledgerFileName(path) << " could not be written (" << reason << "); " << path
              << " is saved, but ";
    if (count == 0) {
        *messages << "the save is not recorded\n";
    } else {
        // A write command's run ends here: nothing is kept for a later save.
        *messages << count << (count == 1 ? " change is" : " changes are") << " not recorded"
                  << (menuRun ? " and kept for the next save" : "") << '\n';
    }
    *messages << std::flush;
    return false;
}

bool DatabaseFile::record(Catalogue& pharmacy, const CatalogueTotals& saved, LedgerFile& ledger,
                          const std::string& sha256, const std::string& backupName,
                          const std::optional<LedgerEntry>& first) {
    PendingChanges& changes = pharmacy.pendingChanges();
    std::optional<std::string> failure;
    try {
        if (ledger.outcome() != LedgerFile::Outcome::open) {
            if (!toldUnrecorded) {
                *messages << "No ledger " << ledgerFileName(path) << " can be made ("
                          << ledger.reason() << "); the changes saved are not recorded\n"
                          << std::flush;
                toldUnrecorded = true;
            }
            changes.clear(); // in the file, with no ledger to record them
            notRecorded.clear();
            return true;
        }
        const LedgerEntry saveLine = saveEntry(sha256, saved, backupName);
        // A file replaced starts from an empty catalogue; otherwise the
        // catalogue before every change not yet recorded.
        const CatalogueTotals found = first ? first->totals.value_or(CatalogueTotals{})
                                            : notRecorded.before(changes.before(saved));
        failure = ledger.append(
            [&](const std::function<void(const LedgerEntry&)>& each) {
                notRecorded.forEach(each);
                if (first) {
                    each(*first);
                }
                changes.forEach(each);
                each(saveLine);
            },
            ledgerStamp(menuRun ? "pharmacy" : "pharmacy-db"), found);
    } catch (const std::bad_alloc&) {
        failure = std::strerror(ENOMEM);
    }
    if (failure) {
        // In the file already: kept for the next save's ledger, never applied again.
        notRecorded.appendFrom(std::move(changes));
        return unrecorded(pharmacy, *failure);
    }
    changes.clear();
    notRecorded.clear();
    return true;
}

int saveFromWriteCommand(const std::string& path, Catalogue& pharmacy,
                         const WriteCommandChange& change, std::ostream& messages,
                         std::chrono::milliseconds lockWait) {
    const auto notSaved = [&](const std::string& reason) {
        messages << path << " was not saved (" << reason << "); the previous file is unchanged\n"
                 << std::flush;
        return 2;
    };
    // Nothing is written before saveHolding: running out of memory until
    // then leaves the file as it was.
    std::optional<SaveLock> lock;
    try {
        lock.emplace(SaveLock::take(path, lockWait));
    } catch (const std::bad_alloc&) {
        return notSaved(std::strerror(ENOMEM));
    }
    if (lock->outcome() == SaveLock::Outcome::failed) {
        return notSaved(lock->message());
    }
    if (!lock->message().empty()) {
        messages << lock->message() << '\n' << std::flush;
    }
    try {
        DatabaseFile file(path, messages);
        file.menuRun = false;
        std::optional<FileIdentity> identity;
        const LoadResult loaded = loadFile(pharmacy, path, &identity, true);
        if (identity) {
            file.known = FileVersion{*identity, lock->saveCount()};
        }
        pharmacy.pendingChanges().clear();
        std::vector<AddedLot> added;
        if (const int refused = change(pharmacy, loaded, added); refused != 0) {
            return refused;
        }
        // A file saved is a success, even where its ledger could not take
        // the entries (said on `messages`): a retry would meet its own lots.
        return file.saveHolding(pharmacy, *lock, added) || file.fileWritten ? 0 : 2;
    } catch (const std::bad_alloc&) {
        return notSaved(std::strerror(ENOMEM));
    }
}
