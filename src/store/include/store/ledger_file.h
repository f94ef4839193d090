#pragma once

// The ledger file beside the database file, and who writes to it: its name,
// the stamp of a save's entries, the append of a save's lines and the read of
// the whole file. Every call goes through the database file's table of
// system calls.

#include "store/ledger.h"

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <sys/stat.h>

// The room that `entries` lines take in the ledger, their texts (names,
// ids, details) `textBytes` in all: an estimate a little above their size,
// for LedgerFile::reserve.
std::uint64_t ledgerBytesFor(std::uint64_t entries, std::uint64_t textBytes);

// "<name>.ledger" for "<name>.cereal", else the name with ".ledger" added.
std::string ledgerFileName(const std::string& databasePath);

// The local time `moment` as ISO 8601 to the second, with its UTC offset:
// "2026-03-01T14:05:09+01:00".
std::string ledgerTime(std::time_t moment);

// Who makes the entries: the login name of the real user id (its number
// where the password database has no name) and this process.
struct LedgerActor {
    std::string user;
    std::int64_t pid = 0;
};
LedgerActor processActor();

// The clock and the actor the entries are stamped with: the system's clock
// and processActor, which a test build of the programs replaces.
extern std::time_t (*ledgerClock)();
extern LedgerActor (*ledgerActor)();

// The entries' stamp now: local time, the actor, and the program.
LedgerStamp ledgerStamp(std::string_view program);
// Now, as the stamp takes it.
std::time_t ledgerNow();

// The ledger opened for one save's append, before the database file is put
// in place.
class LedgerFile {
public:
    enum class Outcome {
        open,
        // No ledger exists and the folder takes no new file: the save goes on
        // without one, and its changes are not recorded.
        notMade,
        // A ledger exists but cannot be written: the save must not go on.
        failed,
    };

    // Opens the ledger, making it where it is missing with the owner, group
    // and mode of the database file (`database`, when it exists) where they
    // can be given, else 0600.
    static LedgerFile open(const std::string& ledgerPath, const struct stat* database);

    LedgerFile(LedgerFile&& other) noexcept;
    LedgerFile& operator=(LedgerFile&& other) noexcept;
    LedgerFile(const LedgerFile&) = delete;
    LedgerFile& operator=(const LedgerFile&) = delete;
    ~LedgerFile();

    Outcome outcome() const { return result; }
    // Why it is not open (notMade and failed).
    const std::string& reason() const { return why; }

    // Hands each entry in order to the function it is given.
    using Entries = std::function<void(const std::function<void(const LedgerEntry&)>&)>;

    // Appends one line an entry, stamped `stamp`, then syncs the data; a
    // ledger that was empty first gets the `opened` entry of `found`. A last
    // line cut short that is an entry (only its line break missing) gets its
    // line break first; any other is cut back to the last whole line and the
    // append begins with a `cut` entry of what was dropped. On failure the
    // ledger goes back to what it held, and the reason is returned.
    std::optional<std::string> append(const Entries& entries, const LedgerStamp& stamp,
                                      const CatalogueTotals& found);
    std::optional<std::string> append(std::span<const LedgerEntry> entries,
                                      const LedgerStamp& stamp, const CatalogueTotals& found);

    // The ledger's last save entry, sought from its end among whole lines;
    // none when it holds none.
    std::optional<LedgerEntry> lastSave() const;

    // Reserves `bytes` of room beyond the ledger's end, its size kept, so
    // that an append of them finds the disk's room; the reason where the
    // disk has none. A file system that reserves nothing is no failure.
    std::optional<std::string> reserve(std::uint64_t bytes);

    // Removes the ledger this open made, while it is still empty: a save
    // that failed leaves no trace in the folder.
    void removeIfMadeEmpty(const std::string& ledgerPath);

private:
    LedgerFile() = default;
    // The SHA-256 of the last line, and whether it ends with its line break.
    std::optional<std::string> lastLineHash(std::uint64_t size, bool& endsWithBreak) const;
    // The last line, cut short (no line break) at `size`: where it starts,
    // its bytes (none when too long to hold), and whether it is an entry.
    struct CutLine {
        std::uint64_t start = 0;
        std::optional<std::string> bytes{};
        bool entry = false;
    };
    std::optional<CutLine> readCutLine(std::uint64_t size) const;

    Outcome result = Outcome::failed;
    std::string why;
    int fd = -1;
    bool made = false; // by this open
};

// The SHA-256 of the ledger's last line as it stands, its line break
// included when it has one, read back from the ledger's end; nothing when it
// does not exist (errno ENOENT) or cannot be read (errno tells).
std::optional<std::string> lastLedgerLineSha256(const std::string& ledgerPath);
// The ledger read in blocks as it is checked (readLedger), `each` given its
// entries in order: the memory of a block and of its longest line, however
// long the ledger. Nothing when it does not exist or cannot be read, as
// above; `each` may then have been given entries already.
std::optional<LedgerReading> readLedgerFrom(const std::string& ledgerPath,
                                            const std::function<void(LedgerRecord&&)>& each = {},
                                            bool pastBreaks = false);

// The SHA-256 of the file's bytes; nothing when it cannot be read (errno tells).
std::optional<std::string> fileSha256(const std::string& path);
