#pragma once

// The changes a run made to its catalogue since the file was read or last
// saved, waiting as ledger entries for the save that puts them into the file.
// The catalogue's operations record their changes here; an operation added
// later records its own with one of the record calls.

#include "store/drug.h"
#include "store/drug_description.h"
#include "store/ledger.h"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class PendingChanges {
public:
    // `detail`: where the change came from, none when empty.
    void recordAddDrug(std::string_view drug, std::string_view detail = {});
    void recordAddLot(std::string_view drug, const Drug& lot, std::string_view detail = {});
    // One remove-lot entry a lot, each with `detail` (why they went, none
    // when empty); the lots are kept as they are.
    void recordRemovedLots(std::string_view drug, std::vector<Drug> removed,
                           std::string_view detail = {});
    // A remove-lot entry for each of its lots, then remove-drug.
    void recordRemovedDrug(const Drug_description& removed);
    // A sell entry for each lot the sale reached, then one for its shortfall;
    // none for the expired lots it passed over, from which it took nothing;
    // nothing for a sale that reached no lot and fell short of nothing. The
    // lots it removed are kept as they are, shared with `sale`.
    void recordSale(std::string_view drug, const BoxesTaken& sale);
    // A lot that changed place among its description's lots (places from 1).
    void recordArrange(std::string_view drug, const Drug& lot, std::int64_t oldPlace,
                       std::int64_t newPlace);
    // Any other change, as an entry of the ledger's (without the file's totals).
    void record(LedgerEntry entry);
    // Room for `count` more entries recorded one by one (a receipt's lots).
    void reserve(std::size_t count);
    // When the changes recorded from now on were made: `moment` (seconds
    // since the epoch), or with 0, the ledger's clock at each record where
    // stampEach is on, else the save's time.
    void stampAs(std::time_t moment) { givenTime = moment; }
    void stampEach(bool on) { clockEach = on; }
    // Takes every change of `other` after these, as they were recorded.
    void appendFrom(PendingChanges&& other);

    // The number of entries.
    std::size_t size() const { return entries; }
    // The bytes of their texts (drug names, lot ids, details), for the room
    // their lines take (ledgerBytesFor).
    std::uint64_t textBytes() const { return texts; }
    bool empty() const { return entries == 0; }
    // Each entry in order, built one at a time: a sale of a million lots
    // waits as its lots, not as a million entries.
    void forEach(const std::function<void(const LedgerEntry&)>& each) const;

    // The totals of the catalogue before these changes, from its totals now:
    // for a new ledger's opened entry, without a pass over the catalogue at
    // its load. Counted here, at the save: a change of a million lots is not
    // counted when it is made as well.
    CatalogueTotals before(const CatalogueTotals& now) const;
    // No change since the file was read or saved.
    void clear();

private:
    // One change waiting, small: lots removed or a sale as themselves in
    // `removals` or `sales` (their entries made from their lots), any other
    // entry as itself in `singles`.
    enum class Kind : std::uint8_t { single, removedLots, sale };
    struct Change {
        Kind kind = Kind::single;
        std::uint32_t drug = 0; // its name's place in `drugs`
        std::size_t place = 0;  // its place in `singles`, `removals` or `sales`
        std::time_t madeAt = 0; // 0: at the save
    };
    std::time_t changeTime() const;
    std::uint32_t drugIndex(std::string_view drug);
    template <class Kept, class Value>
    void keep(Kind kind, std::uint32_t drug, std::vector<Kept>& kept, Value&& value,
              std::size_t entryCount);

    std::vector<std::string> drugs;
    std::vector<LedgerEntry> singles;
    struct RemovedLots {
        std::vector<Drug> lots;
        std::string detail;
    };
    std::vector<RemovedLots> removals;
    std::vector<BoxesTaken> sales;
    std::vector<Change> changes;
    std::size_t entries = 0;
    std::uint64_t texts = 0;
    std::time_t givenTime = 0;
    bool clockEach = false;
};
