#pragma once

// The save of the catalogue into the database file, which the file as a run
// knows it makes under the save's lock.

#include "store/background_sha256.h"
#include "store/catalogue_totals.h"
#include "store/codec.h"
#include "store/database_file.h"

#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <sys/stat.h>

class Catalogue;

// Why a save did not happen. `writeError` is the write error's message where
// a write of the catalogue fell short (or its file could not be opened).
struct SaveFailed {
    std::string reason;
    std::string writeError = "";
};

// One save of the catalogue, and what became of the previous content: a
// finished temporary renamed over the file where the rename changes nothing
// else, otherwise a write through the name after the content is kept under a
// backup name. Its failures are raised as SaveFailed.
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
