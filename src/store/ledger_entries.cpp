#include "store/ledger.h"

#include "store/catalogue.h"

#include <numeric>
#include <utility>

namespace {

const char hexDigits[] = "0123456789abcdef";

} // namespace

CatalogueTotals totalsOf(const Catalogue& pharmacy) {
    CatalogueTotals totals;
    for (const Drug_description& description : pharmacy.getCatalogue()) {
        ++totals.descriptions;
        totals.lots += static_cast<std::int64_t>(description.getLots().size());
        totals.boxes = std::accumulate(
            description.getLots().begin(), description.getLots().end(), totals.boxes,
            [](std::int64_t sum, const Drug& lot) { return sum + lot.getLotSize(); });
    }
    return totals;
}

LedgerEntry openedEntry(const CatalogueTotals& found) {
    // Its boxes are the stock found, so that the boxes of every entry add up
    // to the file's total.
    return {.operation = "opened", .boxes = found.boxes, .totals = found};
}

namespace {
std::optional<std::string> detailOrNone(std::string_view detail) {
    return detail.empty() ? std::nullopt : std::optional<std::string>(detail);
}
} // namespace

LedgerEntry addDrugEntry(std::string_view drug, std::string_view detail) {
    return {.operation = "add-drug",
            .drug = std::string(drug),
            .boxes = 0,
            .detail = detailOrNone(detail)};
}

LedgerEntry addLotEntry(std::string_view drug, const Drug& lot, std::string_view detail) {
    return {.operation = "add-lot",
            .drug = std::string(drug),
            .lot = lot.getId(),
            .boxes = lot.getLotSize(),
            .left = lot.getLotSize(),
            .detail = detailOrNone(detail)};
}

LedgerEntry arrangeEntry(std::string_view drug, const Drug& lot, std::int64_t oldPlace,
                         std::int64_t newPlace) {
    return {.operation = "arrange",
            .drug = std::string(drug),
            .lot = lot.getId(),
            .boxes = 0,
            .left = lot.getLotSize(),
            .detail = "place " + std::to_string(oldPlace) + " -> " + std::to_string(newPlace)};
}

LedgerEntry removeLotEntry(std::string_view drug, std::string_view lot, std::int64_t boxes,
                           std::string_view detail) {
    return {.operation = "remove-lot",
            .drug = std::string(drug),
            .lot = std::string(lot),
            .boxes = -boxes,
            .left = 0,
            .detail = detailOrNone(detail)};
}

LedgerEntry editDrugEntry(std::string_view drug, std::string_view changedFields) {
    return {.operation = "edit-drug",
            .drug = std::string(drug),
            .boxes = 0,
            .detail = detailOrNone(changedFields)};
}

LedgerEntry countEntry(std::string_view drug, std::string_view lot, std::int64_t correction,
                       std::int64_t left, std::string_view detail) {
    return {.operation = "count",
            .drug = std::string(drug),
            .lot = std::string(lot),
            .boxes = correction,
            .left = left,
            .detail = detailOrNone(detail)};
}

std::vector<LedgerEntry> removeLotEntries(std::string_view drug, std::span<const Drug> removed) {
    std::vector<LedgerEntry> entries;
    std::ranges::transform(removed, std::back_inserter(entries), [drug](const Drug& lot) {
        return removeLotEntry(drug, lot.getId(), lot.getLotSize());
    });
    return entries;
}

LedgerEntry removeDrugEntry(std::string_view drug, std::size_t lots) {
    return {.operation = "remove-drug",
            .drug = std::string(drug),
            .boxes = 0,
            .detail = "lots " + std::to_string(lots)};
}

std::vector<LedgerEntry> removeDrugEntries(const Drug_description& removed) {
    std::vector<LedgerEntry> entries = removeLotEntries(removed.getName(), removed.getLots());
    entries.push_back(removeDrugEntry(removed.getName(), removed.getLots().size()));
    return entries;
}

LedgerEntry saleEntry(std::string_view drug, const LotSold& reached) {
    const std::int64_t after = reached.removed ? 0 : reached.after;
    return {.operation = "sell",
            .drug = std::string(drug),
            .lot = reached.lot,
            .boxes = after - reached.before,
            .left = after,
            .detail = reached.removed ? std::optional<std::string>("emptied") : std::nullopt};
}

LedgerEntry shortfallEntry(std::string_view drug, std::int64_t shortfall) {
    return {.operation = "sell",
            .drug = std::string(drug),
            .boxes = 0,
            .detail = "short " + std::to_string(shortfall)};
}

std::vector<LedgerEntry> saleEntries(std::string_view drug, std::span<const LotSold> reached,
                                     std::int64_t shortfall) {
    std::vector<LedgerEntry> entries;
    std::ranges::transform(reached, std::back_inserter(entries),
                           [drug](const LotSold& lot) { return saleEntry(drug, lot); });
    if (shortfall > 0) {
        entries.push_back(shortfallEntry(drug, shortfall));
    }
    return entries;
}

LedgerEntry saveEntry(std::string_view sha256, const CatalogueTotals& saved,
                      std::string_view backupName) {
    return {.operation = "save",
            .detail = backupName.empty()
                          ? std::nullopt
                          : std::optional<std::string>("backup " + std::string(backupName)),
            .sha256 = std::string(sha256),
            .totals = saved};
}

LedgerEntry replacedEntry(const std::optional<CatalogueTotals>& replaced) {
    return {.operation = "replaced",
            .boxes = replaced ? std::optional<std::int64_t>(-replaced->boxes) : std::nullopt,
            .totals = replaced};
}

LedgerEntry notMergedEntry(std::string_view drug, std::string_view reason) {
    return {.operation = "not-merged",
            .drug = std::string(drug),
            .boxes = 0,
            .detail = std::string(reason)};
}

LedgerEntry outsideChangeEntry(const std::optional<std::string>& sha256,
                               const std::optional<CatalogueTotals>& found,
                               const CatalogueTotals& lastSaved) {
    return {.operation = "outside-change",
            .boxes =
                found ? std::optional<std::int64_t>(found->boxes - lastSaved.boxes) : std::nullopt,
            .sha256 = sha256,
            .totals = found};
}

LedgerEntry cutEntry(std::string_view dropped) {
    constexpr std::size_t shown = 4096;
    std::string detail = "dropped " + std::to_string(dropped.size()) +
                         (dropped.size() == 1 ? " byte" : " bytes") + " (sha256 " +
                         sha256Hex(dropped) + "): ";
    for (const char c : dropped.substr(0, shown)) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F && c != '\\') {
            detail += c;
        } else {
            detail += "\\x";
            detail += hexDigits[byte >> 4];
            detail += hexDigits[byte & 0xF];
        }
    }
    if (dropped.size() > shown) {
        detail += "...";
    }
    return {.operation = "cut", .boxes = 0, .detail = std::move(detail)};
}

CatalogueTotals changeOf(const LedgerEntry& change) {
    const std::string_view operation = change.operation;
    const bool lotGone =
        operation == "remove-lot" ||
        (operation == "sell" && change.detail == std::optional<std::string>("emptied"));
    return {.descriptions = operation == "add-drug"      ? 1
                            : operation == "remove-drug" ? -1
                                                         : 0,
            .lots = operation == "add-lot" ? 1
                    : lotGone              ? -1
                                           : 0,
            .boxes = change.boxes.value_or(0)};
}
