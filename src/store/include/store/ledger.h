#pragma once

// The stock ledger's entries and their line format: one JSON object a line,
// each line carrying the SHA-256 of the line before it, so that an edit,
// deletion or reordering of a line breaks the chain at the line after it.

#include "store/catalogue_totals.h"
#include "store/drug.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class Drug_description;
class Catalogue;

CatalogueTotals totalsOf(const Catalogue& pharmacy);

// One change, or the save that put the changes into the file; a field that
// does not apply is empty (null in the line).
struct LedgerEntry {
    std::string operation{};
    std::optional<std::string> drug{};
    std::optional<std::string> lot{};
    std::optional<std::int64_t> boxes{}; // + brought in, - taken out
    std::optional<std::int64_t> left{};  // the lot's boxes after the change
    std::optional<std::string> detail{};
    std::optional<std::string> sha256{};     // save: the new file's
    std::optional<CatalogueTotals> totals{}; // opened, save and replaced
    // When the change was made, where that is not the save's time (written
    // in place of the stamp's time; a line read back holds it in the stamp).
    std::optional<std::string> time{};

    friend bool operator==(const LedgerEntry&, const LedgerEntry&) = default;
};

// Who made the entries of one save, and when.
struct LedgerStamp {
    std::string time; // local, ISO 8601 to the second, with the UTC offset
    std::string user;
    std::string program;
    std::int64_t pid = 0;

    friend bool operator==(const LedgerStamp&, const LedgerStamp&) = default;
};

// The entries of each change, from the values the store's operations take
// and return.
LedgerEntry openedEntry(const CatalogueTotals& found);
// `detail`: where the change came from (a CSV file's name and line), none when empty.
LedgerEntry addDrugEntry(std::string_view drug, std::string_view detail = {});
LedgerEntry addLotEntry(std::string_view drug, const Drug& lot, std::string_view detail = {});
// A lot moved from one place to another among its description's lots
// (places from 1): boxes 0, the detail "place OLD -> NEW".
LedgerEntry arrangeEntry(std::string_view drug, const Drug& lot, std::int64_t oldPlace,
                         std::int64_t newPlace);
// `detail`: why the lot went (remove's reason and note), none when empty.
LedgerEntry removeLotEntry(std::string_view drug, std::string_view lot, std::int64_t boxes,
                           std::string_view detail = {});
// A description's fields corrected, its lots kept: boxes 0, the detail the
// names of the fields that changed.
LedgerEntry editDrugEntry(std::string_view drug, std::string_view changedFields);
// A stock-take of a lot: its boxes set to `left`, `correction` the boxes
// that added or took (0 when the shelf agreed), `detail` how it was counted.
LedgerEntry countEntry(std::string_view drug, std::string_view lot, std::int64_t correction,
                       std::int64_t left, std::string_view detail);
// One remove-lot entry a lot.
std::vector<LedgerEntry> removeLotEntries(std::string_view drug, std::span<const Drug> removed);
// The entry that follows the remove-lot entries of its lots.
LedgerEntry removeDrugEntry(std::string_view drug, std::size_t lots);
// remove-lot for each of its lots, then remove-drug.
std::vector<LedgerEntry> removeDrugEntries(const Drug_description& removed);
// A lot that a sale reached: its boxes before and after, and whether the sale
// removed it.
struct LotSold {
    std::string lot{};
    std::int64_t before = 0;
    std::int64_t after = 0;
    bool removed = false;
};
LedgerEntry saleEntry(std::string_view drug, const LotSold& reached);
// The entry of the boxes a sale could not take (more than 0).
LedgerEntry shortfallEntry(std::string_view drug, std::int64_t shortfall);
std::vector<LedgerEntry> saleEntries(std::string_view drug, std::span<const LotSold> reached,
                                     std::int64_t shortfall);
LedgerEntry saveEntry(std::string_view sha256, const CatalogueTotals& saved,
                      std::string_view backupName);
// The first entry of a save that replaced a file this run had not read: the
// file's counts, none where it could not be read; its boxes take the file's
// stock away, so that the boxes of every entry still add up to the file's.
LedgerEntry replacedEntry(const std::optional<CatalogueTotals>& replaced);
// A change that was applied otherwise than at the counter, or not at all,
// as the save merged it onto another run's file: `reason` says how.
LedgerEntry notMergedEntry(std::string_view drug, std::string_view reason);
// The first entry of a save that found the file other than the ledger's
// last save left it (a copy put back, a save whose entries were lost, an
// edit): the file's SHA-256 and counts as found (none where it could not be
// read), its boxes the difference from the last save's.
LedgerEntry outsideChangeEntry(const std::optional<std::string>& sha256,
                               const std::optional<CatalogueTotals>& found,
                               const CatalogueTotals& lastSaved);
// The bytes of a last line cut short (a crash in an append) that an append
// dropped: their number and SHA-256, and the first 4 KiB of them with every
// byte but printable ASCII written \xHH.
LedgerEntry cutEntry(std::string_view dropped);
// What a change's entry changed in the catalogue's counts: a description
// added or removed, a lot added, removed or emptied, its boxes.
CatalogueTotals changeOf(const LedgerEntry& change);

// SHA-256 through libcrypto, fed in pieces. A step that libcrypto refuses
// throws std::runtime_error.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void update(std::string_view bytes);
    // The digest as 64 lower-case hex digits; starts a new one.
    std::string finishHex();
    void finishHexInto(std::string& hex);

private:
    struct Context;
    std::unique_ptr<Context> context;
};
std::string sha256Hex(std::string_view bytes);
// The `prev` of a ledger's first line: the SHA-256 of nothing.
extern const std::string_view emptySha256;

// The line of `entry` (its line break included) after a line whose SHA-256 is `prev`.
std::string ledgerLine(std::string_view prev, const LedgerStamp& stamp, const LedgerEntry& entry);
// The same line, appended to `line`.
void appendLedgerLine(std::string& line, std::string_view prev, const LedgerStamp& stamp,
                      const LedgerEntry& entry);

// One line read back, its texts decoded.
struct LedgerRecord {
    std::string prev;
    LedgerStamp stamp;
    LedgerEntry entry;
};
// The line (without its line break) when it is an entry exactly as the
// programs write it; nothing otherwise.
std::optional<LedgerRecord> parseLedgerLine(std::string_view line);
// The same into `record`, whose texts' storage is used again; false when the
// line is no entry (`record` then holds parts of it).
bool parseLedgerLineInto(std::string_view line, LedgerRecord& record);

// What reading a whole ledger found.
struct LedgerReading {
    std::uint64_t lines = 0;
    // The first line (from 1) that is no entry, is cut, or whose prev is not
    // the SHA-256 of the line before it; 0 when the chain holds.
    std::uint64_t brokenLine = 0;
    std::string brokenReason;
    std::string head; // the SHA-256 of the last line, its line break included
    // The sha256 of the last save entry among the lines that are entries.
    std::optional<std::string> lastSaveSha256;
    // Every broken line (from 1) and why, the first 100 of them, and how
    // many there are.
    std::vector<std::pair<std::uint64_t, std::string>> breaks{};
    std::uint64_t brokenLines = 0;
};
// Reads a ledger's bytes as they come, giving `each` (when set) every line
// that is an entry, in order, up to the first broken line: the ledger need
// not be in memory whole.
class LedgerReader {
public:
    // `pastBreaks`: `each` is given the entries after a broken line too.
    explicit LedgerReader(std::function<void(LedgerRecord&&)> each = {}, bool pastBreaks = false);
    // Reads the whole lines of `bytes`, which follow the bytes read before;
    // returns the number of bytes they take. The rest, a line not yet whole,
    // is to be given again with the bytes that follow it.
    std::size_t read(std::string_view bytes);
    // At the ledger's end: `rest`, when not empty, is its last line, cut short.
    LedgerReading finish(std::string_view rest);

private:
    // One line, its line break included unless it is cut short.
    void line(std::string_view bytes, bool cut);

    std::function<void(LedgerRecord&&)> each;
    bool pastBreaks = false;
    LedgerReading reading;
    Sha256 hash;
    std::string previous; // the SHA-256 of the line before
    LedgerRecord record;  // one for every line, its texts' storage used again
};
// A whole ledger's bytes read at once.
LedgerReading readLedger(std::string_view bytes,
                         const std::function<void(LedgerRecord&&)>& each = {});
