#pragma once

// check's findings of the ledger beside the database file: its chain
// (ledger-broken), whether the file is the last save's (ledger-mismatch,
// ledger-missing), whether each save's counts are those of the entries since
// the save before it (ledger-gap), and whether each lot of the file holds the
// boxes the ledger last left in it (ledger-balance). A finding that names a
// line of the ledger is dropped where an `acknowledged` entry names that line.

#include "store/codec.h"
#include "store/ledger.h"

#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct LedgerFinding {
    std::string_view code;
    std::string drug;
    std::string lot;
    std::string detail;
    // The ledger's line (from 1) the finding is about: an acknowledgement of
    // that line drops it.
    std::optional<std::uint64_t> line;
};

// A lot as the ledger and the file know it.
struct LotKey {
    std::string drug;
    std::string lot;
    friend bool operator==(const LotKey&, const LotKey&) = default;
};
struct LotKeyHash {
    std::size_t operator()(const LotKey& key) const;
};

// What the ledger last left in a lot, and what the file holds.
struct LotBalance {
    std::int64_t left = 0;
    std::uint64_t line = 0;   // of the last entry that left it
    std::uint32_t inFile = 0; // how many lots of the file have its drug and id
    std::int64_t fileBoxes = 0;
};
using LotBalances = std::unordered_map<LotKey, LotBalance, LotKeyHash>;

// Who acknowledged a line, when, and why.
struct Acknowledgement {
    std::string user;
    std::string time;
    std::string note;
};

// The ledger's entries walked in order, from line 1 up to its first broken
// line: the gaps between saves, the lots' last boxes, the acknowledgements.
class LedgerWalk {
public:
    void take(const LedgerRecord& record);

    // Whether a save entry has been taken: without one, the ledger's lots
    // are changes that never reached a file.
    bool describesAFile() const { return saved; }
    const std::vector<LedgerFinding>& gaps() const { return gapFindings; }
    LotBalances& lots() { return balances; }
    const std::map<std::uint64_t, Acknowledgement>& acknowledgements() const {
        return acknowledged;
    }

private:
    // The counts since the last opened, save or replaced entry.
    struct Count {
        std::uint64_t since = 0;
        CatalogueTotals totals;
    };
    void save(const CatalogueTotals& saved);

    std::uint64_t line = 0;
    std::optional<Count> counted;
    bool saved = false;
    std::vector<LedgerFinding> gapFindings;
    LotBalances balances;
    LotKey probe; // the key of the entry taken, its storage used again
    std::map<std::uint64_t, Acknowledgement> acknowledged;
};

// The file's lots shown to the walk's balances as a visit passes them.
class LotTally : public CatalogueVisitor {
public:
    explicit LotTally(LotBalances& balances) : balances(balances) {}
    void description(const DescriptionView& drug) override { probe.drug.assign(drug.name); }
    void lot(const LotView& lot) override;

private:
    LotBalances& balances;
    LotKey probe;
};

// check's reading of the ledger: made before the file is visited, shown the
// file's lots as the audit visits them (fileLots, one visit), and asked for
// its findings after.
class LedgerCheck {
public:
    // `required`: a missing ledger is a finding.
    LedgerCheck(std::string databasePath, bool required);
    // A check of a ledger that the caller reads, in the same read as its own
    // reports: it hands each entry in order to take(), then what the read
    // found (none, and its errno, where it could not read) to read().
    struct ReadByCaller {};
    LedgerCheck(std::string databasePath, bool required, ReadByCaller);
    void take(const LedgerRecord& record) { walk.take(record); }
    void read(std::optional<LedgerReading> found, int error);
    LedgerCheck(const LedgerCheck&) = delete;
    LedgerCheck& operator=(const LedgerCheck&) = delete;
    CatalogueVisitor& fileLots() { return tally; }
    // The findings in order (broken, mismatch, gaps, balances), less those
    // whose line is acknowledged: each of those is told on `err`.
    std::vector<LedgerFinding> findings(std::ostream& err);
    // The ledger as read: none where it could not be (missing, unreadable).
    const std::optional<LedgerReading>& ledgerReading() const { return reading; }
    // The same, with the database file's SHA-256 as the caller found it.
    std::vector<LedgerFinding> findings(std::ostream& err,
                                        const std::optional<std::string>& fileHash);

private:
    std::string databasePath;
    bool required;
    std::optional<LedgerReading> reading;
    int readError = 0;
    LedgerWalk walk;
    LotTally tally;
};
