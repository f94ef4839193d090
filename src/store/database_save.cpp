#include "database_save.h"

#include "base/write_all.h"
#include "store/catalogue.h"

#include "descriptor.h"
#include "folder_refusal.h"
#include "system_calls.h"
#include "temporaries_and_backups.h"

#include <cereal/details/helpers.hpp>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <unistd.h>
#include <vector>

namespace {

SystemCalls& sys() {
    return databaseSystemCalls();
}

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

mode_t currentUmask() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

// The errors of a file system that makes no hard links (exFAT, some network
// shares) or no more of them.
bool linksRefused(int error) {
    return error == EPERM || error == EOPNOTSUPP || error == EXDEV || error == EMLINK ||
           error == ENOSYS;
}

} // namespace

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
        if (folderTakesNoNewFile(attempt.error)) {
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
        if (replacing.empty() && folderTakesNoNewFile(attempt.error)) {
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
