#include "store/database_file.h"

#include "store/catalogue.h"
#include "store/codec.h"
#include "store/file_now_reader.h"
#include "store/ledger_file.h"
#include "store/merge.h"
#include "store/pending_changes.h"
#include "store/unmerged_lots.h"

#include "database_load.h"
#include "database_save.h"
#include "system_calls.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

namespace {

SystemCalls& sys() {
    return databaseSystemCalls();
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

DatabaseFile::DatabaseFile(std::string path, std::string_view program, std::ostream& messages)
    : path(std::move(path)), program(program), messages(&messages) {}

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
        visitFileHeld(path, reader, &identity);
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
    } catch (const std::runtime_error& failure) {
        // libcrypto refused SHA-256: of the bytes written, the file found or the ledger.
        if (ledger) {
            ledger->removeIfMadeEmpty(ledgerPath);
        }
        return notSaved(failure.what(),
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
    } catch (const std::runtime_error& failure) {
        notRecorded.appendFrom(std::move(pharmacy.pendingChanges()));
        return unrecorded(pharmacy, failure.what()); // the hash of the file written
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
            ledgerStamp(program), found);
    } catch (const std::bad_alloc&) {
        failure = std::strerror(ENOMEM);
    } catch (const std::runtime_error& refused) {
        failure = refused.what(); // SHA-256, of the ledger's last line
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

WriteResult saveFromWriteCommand(const std::string& path, std::string_view program,
                                 Catalogue& pharmacy, const WriteCommandChange& change,
                                 std::ostream& messages, std::chrono::milliseconds lockWait) {
    const auto notSaved = [&](const std::string& reason) {
        messages << path << " was not saved (" << reason << "); the previous file is unchanged\n"
                 << std::flush;
        return WriteResult{WriteOutcome::notSaved};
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
        DatabaseFile file(path, program, messages);
        file.menuRun = false;
        std::optional<FileIdentity> identity;
        LoadResult loaded = loadFile(pharmacy, path, &identity, true);
        loaded.menuRunOpen = lock->outcome() == SaveLock::Outcome::held &&
                             menuRunHolding(lock->descriptor()).has_value();
        if (identity) {
            file.known = FileVersion{*identity, lock->saveCount()};
        }
        pharmacy.pendingChanges().clear();
        std::vector<AddedLot> added;
        if (const WriteDecision decision = change(pharmacy, loaded, added); decision.refusal) {
            return {WriteOutcome::refused, *decision.refusal};
        }
        // A file saved is a success, even where its ledger could not take
        // the entries (said on `messages`): a retry would meet its own lots.
        const bool saved = file.saveHolding(pharmacy, *lock, added) || file.fileWritten;
        return {saved ? WriteOutcome::saved : WriteOutcome::notSaved};
    } catch (const std::bad_alloc&) {
        return notSaved(std::strerror(ENOMEM));
    }
}
