#pragma once

// The database file on disk: its load, and a save that leaves the previous
// file or the new one, never less, whatever fails or arrives meanwhile.

#include "store/catalogue_totals.h"
#include "store/ledger.h"
#include "store/pending_changes.h"
#include "store/save_lock.h"

#include <cereal/details/helpers.hpp>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>
#include <utility>
#include <vector>

class CatalogueVisitor;
class LedgerFile;
class Catalogue;
struct AddedLot;

inline const std::string databaseFileName = "pharmacy.cereal";

enum class LoadOutcome { loaded, fileMissing };

struct LoadResult {
    LoadOutcome outcome = LoadOutcome::loaded;
    std::uint64_t trailingBytes = 0; // after the record: never read as part of it
    // Why the lock file was not used for the read (not the program's own),
    // and its name; empty when it was, or none was there.
    std::string lockFileRefused = "";
    std::string lockFile = "";
    // A write command's load under the save's lock: a menu run has the file
    // open, whose unsaved changes its next save merges onto this one's.
    bool menuRunOpen = false;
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

// What a write command's change decides: the save goes ahead, or is refused
// with a code of the command's own, which the save's result hands back.
struct WriteDecision {
    std::optional<int> refusal;

    static WriteDecision goAhead() { return {}; }
    static WriteDecision refuse(int code) { return {code}; }
};

// A write command's change of the loaded catalogue (see saveFromWriteCommand).
using WriteCommandChange =
    std::function<WriteDecision(Catalogue&, const LoadResult&, std::vector<AddedLot>& added)>;

// What became of a write command's save.
enum class WriteOutcome {
    saved,    // the file is in place (where its ledger could not take the entries, it says so)
    refused,  // by the change: nothing is written
    notSaved, // no lock, no memory, or the save failed: it says why, and what became of the file
};
struct WriteResult {
    WriteOutcome outcome = WriteOutcome::notSaved;
    int refusal = 0; // the change's code, where it refused

    friend bool operator==(const WriteResult&, const WriteResult&) = default;
};

// Loads the file into `pharmacy`. A missing file is reported, not raised; any
// other file that cannot be read in full, or is no regular file, raises the
// read error as a LoadError. Never waits on a FIFO.
LoadResult loadDatabase(Catalogue& pharmacy, const std::string& path = databaseFileName);
// Hands the file's records to `visitor` in one pass (see visitCatalogue),
// keeping none of them; otherwise as loadDatabase.
LoadResult visitDatabase(CatalogueVisitor& visitor, const std::string& path = databaseFileName);
// The same, `passes` times over one open of the file, under one read lock:
// pass k (from 0) visits with visitorOf(k), asked for once pass k - 1 has
// read the whole record without error. A save replaces the file by another,
// so every pass reads the same bytes.
LoadResult visitDatabase(const std::string& path, std::size_t passes,
                         const std::function<CatalogueVisitor&(std::size_t pass)>& visitorOf);

// One version of a file on disk: another inode, size, modification or
// change time is another version (a copy put back with its old times has a
// new change time).
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::timespec modified{};
    std::timespec changed{};

    static FileIdentity of(const struct stat& status);
    bool operator==(const FileIdentity& other) const;
};

// The version of the file a run last read or wrote: its identity, and the
// lock file's count of saves then (see SaveLock::saveCount).
struct FileVersion {
    FileIdentity identity;
    std::optional<std::uint64_t> saves;

    bool operator==(const FileVersion&) const = default;
};

// The database file as this run knows it: what it last loaded or saved, so
// that a save never silently replaces a version the run has not seen.
class DatabaseFile {
public:
    // `program`: the name of the program whose run this is, as the ledger's
    // entries give it. Notices and failures of saves go to `messages`, one
    // line each.
    DatabaseFile(std::string path, std::string_view program, std::ostream& messages);

    // As loadDatabase. A menu run's file is first marked as open in it (see
    // save_lock.h), and says once when another menu run has it open. From
    // then on the catalogue keeps its changes as they can be applied again
    // (Catalogue::runChanges), for a save to merge.
    LoadResult load(Catalogue& pharmacy);
    // For a run that starts without reading the file: says once that a file
    // at the name will be replaced by the first save.
    void startWithoutReading();

    // Puts the catalogue in the file, leaving the previous content in place
    // or under a name it tells. A regular file that this run did not load
    // or save as it is now is first kept as
    // "<path>.YYYYMMDD-HHMMSS[-N].bak". SIGINT, SIGTERM and SIGHUP wait until
    // the save is over. On failure, says why and what became of the previous
    // content, and returns false; the catalogue and its changes stay.
    //
    // The whole save holds the lock of the lock file "<path>.lock", waiting
    // for another run's save up to `lockWait`. Under it, a file that is no
    // longer the version this run last read or wrote (another run saved
    // since) is read as it is now and the run's changes are applied to it
    // again (applyRunChanges); that is what is written, and the catalogue
    // becomes it. What the merge applied otherwise than at the counter is
    // told after the save's own lines, one line each; the lots it could not
    // keep go to a file beside it (unmerged_lots.h), whose name is told. A
    // run that did not read the file replaces it at its first save (the
    // ledger's `replaced` entry says what it held); its later saves merge.
    //
    // The changes the catalogue recorded since it was read or saved go to
    // the ledger beside the file (see ledger_file.h) once the file is in
    // place, then the save's own entry. A ledger that exists but cannot be
    // opened fails the save; a ledger that cannot be written to once the
    // file is in place keeps the changes for the next save, says how many
    // are not recorded and returns false.
    bool save(Catalogue& pharmacy);

    std::chrono::milliseconds lockWait = saveLockWait;

private:
    friend WriteResult saveFromWriteCommand(const std::string&, std::string_view, Catalogue&,
                                            const WriteCommandChange&, std::ostream&,
                                            std::chrono::milliseconds);
    enum class Base { notRead, readMissing, read };

    void markOpenInMenu();
    // The save under its lock: `first` an entry that goes before the changes'.
    // `added`: lots written among the catalogue's as it is encoded (see writeCatalogue).
    bool saveHolding(Catalogue& pharmacy, SaveLock& lock, std::span<const AddedLot> added = {},
                     const std::optional<LedgerEntry>& first = std::nullopt);
    // Reads the file as it is now, applies the run's changes to it and saves that.
    bool mergeAndSave(Catalogue& pharmacy, SaveLock& lock);
    // Appends the changes not yet recorded, then the catalogue's, and the
    // save's entry, with the totals saved, to the ledger.
    bool record(Catalogue& pharmacy, const CatalogueTotals& saved, LedgerFile& ledger,
                const std::string& sha256, const std::string& backupName,
                const std::optional<LedgerEntry>& first);
    // The outside-change entry of a save that finds the file (`found`) other
    // than the ledger's last save names; none where it is that one.
    std::optional<LedgerEntry> outsideChange(const LedgerFile& ledger, const SaveLock& lock,
                                             const struct stat& found);
    // Says that the file is saved but its changes are not recorded; false.
    bool unrecorded(const Catalogue& pharmacy, const std::string& reason);
    bool notSaved(const std::string& reason, const std::string& fate);

    std::string path;
    std::string program;
    std::ostream* messages;
    Base base = Base::notRead;
    std::optional<FileVersion> known;
    bool menuRun = true;
    std::optional<OpenInMenu> openMark;
    bool toldUnrecorded = false; // that no ledger could be made
    bool fileWritten = false;    // by the last saveHolding
    std::string lastWrittenSha256;
    // Changes in the file whose entries could not be appended yet.
    PendingChanges notRecorded;
};

// The save of a write command: takes the save's lock (waiting as a menu save
// waits), loads the file into `pharmacy` (a missing file is an empty
// catalogue), applies `change` and saves through the menu's own save, all
// under the one lock (its ledger entries name `program`). `change` is told
// what the load found and decides whether the save goes ahead; it may leave
// lots to add in its last argument, which the save writes among the
// catalogue's own as it encodes them (see writeCatalogue) instead of growing
// `pharmacy`. A menu run that has the file open merges its changes onto what
// this writes at its next save. Every line goes to `messages`. A load that
// cannot read the file raises its read error.
WriteResult saveFromWriteCommand(const std::string& path, std::string_view program,
                                 Catalogue& pharmacy, const WriteCommandChange& change,
                                 std::ostream& messages,
                                 std::chrono::milliseconds lockWait = saveLockWait);
