#pragma once

// The database file on disk: its load, and a save that leaves the previous
// file or the new one, never less, whatever fails or arrives meanwhile.

#include "store/catalogue_totals.h"
#include "store/save_lock.h"

#include <cereal/details/helpers.hpp>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <iostream>
#include <optional>
#include <span>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <utility>
#include <vector>

class CatalogueVisitor;
class LedgerFile;
class Pharmacy;
struct AddedLot;

inline const std::string databaseFileName = "pharmacy.cereal";

enum class LoadOutcome { loaded, fileMissing };

struct LoadResult {
    LoadOutcome outcome = LoadOutcome::loaded;
    std::uint64_t trailingBytes = 0; // after the record: never read as part of it
};

// The read error of a load (cereal's "Failed to read N bytes from input
// stream! Read M"), with the reason the load met: the text of the errno of a
// failed open, fstat or read, or "not a regular file"; empty for a file that
// only ends too soon.
class LoadError : public cereal::Exception {
public:
    LoadError(const cereal::Exception& error, std::string reason)
        : cereal::Exception(error.what()), why(std::move(reason)) {}
    const std::string& reason() const { return why; }

private:
    std::string why;
};

// A write command's change of the loaded catalogue (see saveFromWriteCommand).
using WriteCommandChange =
    std::function<int(Pharmacy&, const LoadResult&, std::vector<AddedLot>& added)>;

// Loads the file into `pharmacy`. A missing file is reported, not raised; any
// other file that cannot be read in full, or is no regular file, raises the
// read error as a LoadError. Never waits on a FIFO.
LoadResult loadDatabase(Pharmacy& pharmacy, const std::string& path = databaseFileName);
// Hands the file's records to `visitor` in one pass (see visitCatalogue),
// keeping none of them; otherwise as loadDatabase.
LoadResult visitDatabase(CatalogueVisitor& visitor, const std::string& path = databaseFileName);
// The same, `passes` times over one open of the file, under one read lock:
// pass k (from 0) visits with visitorOf(k), asked for once pass k - 1 has
// read the whole record without error. A save replaces the file by another,
// so every pass reads the same bytes.
LoadResult visitDatabase(const std::string& path, std::size_t passes,
                         const std::function<CatalogueVisitor&(std::size_t pass)>& visitorOf);

// The system calls the database file's load and save make, so that a test can
// make any of them fail. Each returns -1 and sets errno on failure (realpath:
// a null pointer); `reserve` is posix_fallocate from offset 0, `setBlocking`
// clears O_NONBLOCK, `mayWrite` is faccessat(W_OK, AT_EACCESS).
struct SystemCalls {
    int (*open)(const char* path, int flags, mode_t mode);
    ssize_t (*read)(int fd, void* buffer, std::size_t size);
    ssize_t (*pread)(int fd, void* buffer, std::size_t size, off_t offset);
    ssize_t (*write)(int fd, const void* data, std::size_t size);
    ssize_t (*pwrite)(int fd, const void* data, std::size_t size, off_t offset);
    int (*reserve)(int fd, off_t size);
    int (*truncate)(int fd, off_t size);
    int (*fsync)(int fd);
    int (*fdatasync)(int fd);
    int (*fchown)(int fd, uid_t owner, gid_t group);
    int (*fchmod)(int fd, mode_t mode);
    int (*fstat)(int fd, struct stat* status);
    int (*stat)(const char* path, struct stat* status);
    int (*lstat)(const char* path, struct stat* status);
    int (*mayWrite)(const char* path);
    char* (*realpath)(const char* path, char* resolved);
    int (*link)(const char* from, const char* to);
    int (*rename)(const char* from, const char* to);
    // rename that fails with EEXIST where `to` exists (renameat2 RENAME_NOREPLACE).
    int (*renameNoReplace)(const char* from, const char* to);
    int (*unlink)(const char* path);
    int (*flock)(int fd, int operation);
    // fcntl with an open-file-description lock command (F_OFD_GETLK, F_OFD_SETLK).
    int (*lockRange)(int fd, int command, struct flock* range);
    int (*setBlocking)(int fd);
    int (*close)(int fd);
};

const SystemCalls& realSystemCalls();
// The table the load and the save call through: the real calls, unless a
// test has replaced some.
SystemCalls& databaseSystemCalls();

// One version of a file on disk: another inode, size or modification time is
// another version.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::timespec modified{};

    static FileIdentity of(const struct stat& status);
    bool operator==(const FileIdentity& other) const;
};

// The database file as this run knows it: what it last loaded or saved, so
// that a save never silently replaces a version the run has not seen.
class DatabaseFile {
public:
    // Notices and failures of saves go to `messages`, one line each.
    explicit DatabaseFile(std::string path = databaseFileName, std::ostream& messages = std::cerr);

    // As loadDatabase. A menu run's file is first marked as open in it (see
    // save_lock.h), and says once when another menu run has it open.
    LoadResult load(Pharmacy& pharmacy);

    // Replaces the file with the catalogue, or leaves the previous content in
    // place or under a name it tells. A regular file that this run did not
    // load or save as it is now is first kept as
    // "<path>.YYYYMMDD-HHMMSS[-N].bak". SIGINT, SIGTERM and SIGHUP wait until
    // the save is over. On failure, says why and what became of the previous
    // content, and returns false.
    //
    // The whole save holds the lock of the lock file "<path>.lock", waiting
    // for another run's save up to `lockWait`.
    //
    // The changes the catalogue recorded since it was read or saved go to
    // the ledger beside the file (see ledger_file.h) once the file is in
    // place, then the save's own entry. A ledger that exists but cannot be
    // opened fails the save; a ledger that cannot be written to once the
    // file is in place keeps the changes for the next save, says how many
    // are not recorded and returns false.
    bool save(Pharmacy& pharmacy);

    std::chrono::milliseconds lockWait = saveLockWait;

private:
    friend int saveFromWriteCommand(const std::string&, Pharmacy&, const WriteCommandChange&,
                                    std::ostream&, std::chrono::milliseconds);
    void markOpenInMenu();
    // `added`: lots written among the catalogue's as it is encoded (see writePharmacy).
    bool saveHolding(Pharmacy& pharmacy, bool locked, std::span<const AddedLot> added = {});
    // Appends the catalogue's changes and the save's entry, with the totals saved,
    // to the ledger.
    bool record(Pharmacy& pharmacy, const CatalogueTotals& saved, LedgerFile& ledger,
                const std::string& sha256, const std::string& backupName);
    // Says that the file is saved but its changes are not recorded; false.
    bool unrecorded(const Pharmacy& pharmacy, const std::string& reason);

    std::string path;
    std::ostream* messages;
    std::optional<FileIdentity> known;
    bool menuRun = true;
    std::optional<OpenInMenu> openMark;
    bool toldUnrecorded = false; // that no ledger could be made
};

// The save of a write command of pharmacy-db: takes the save's lock (waiting
// as a menu save waits), refuses while a menu run has the file open, loads
// the file into `pharmacy` (a missing file is an empty catalogue), applies
// `change` and saves through the menu's own save, all under the one lock
// (its ledger entries name the program pharmacy-db).
// `change` is told what the load found and returns 0 for the save to go
// ahead, or the status to return with nothing written; it may leave lots to
// add in its last argument, which the save writes among the catalogue's own
// as it encodes them (see writePharmacy) instead of growing `pharmacy`.
// Returns 0 when saved, 2 when refused or failed; every line goes to
// `messages`, the refusal as "pharmacy-db: FILE is open in the menu (user U,
// process P, since HH:MM); nothing was written". A load that cannot read the
// file raises its read error.
int saveFromWriteCommand(const std::string& path, Pharmacy& pharmacy,
                         const WriteCommandChange& change, std::ostream& messages,
                         std::chrono::milliseconds lockWait = saveLockWait);
