#pragma once

// The rows of each pharmacy-db command, computed from a loaded catalogue in
// one pass, and their columns. Rows point into the catalogue: it must outlive them.

#include "output.h"
#include "store/catalogue.h"
#include "store/codec.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// expiring: the lots that expire within `withinDays` of `today`, then every
// lot whose expiration date cannot be read.
struct ExpiringQuery {
    std::chrono::year_month_day today;
    std::int64_t withinDays = 30;
    bool includeEmptyLots = false;
};
struct ExpiringRow {
    std::string_view status; // expired, expiring or bad-date
    std::optional<std::int64_t> daysLeft;
    const Drug_description* drug;
    const Drug* lot;
};
// The lines of the lot's id, date and boxes, and of its description.
inline void prefetchRecords(const ExpiringRow& row) {
    __builtin_prefetch(&row.lot->getId());
    __builtin_prefetch(&row.lot->getExpirationDate());
    __builtin_prefetch(reinterpret_cast<const char*>(row.lot + 1) - 1);
    __builtin_prefetch(row.drug);
    __builtin_prefetch(&row.drug->getLaboratory());
}
inline void prefetchTexts(const ExpiringRow& row) {
    __builtin_prefetch(row.drug->getName().data());
    __builtin_prefetch(row.drug->getLaboratory().name.data());
}
// In listing order: readable dates ascending, then the unreadable ones.
std::vector<ExpiringRow> expiringLots(const Pharmacy& pharmacy, const ExpiringQuery& query);
// The same rows in catalogue order, and the listing's order of them.
struct ExpiringListing {
    std::vector<ExpiringRow> rows;
    std::vector<std::size_t> order;
};
ExpiringListing expiringListing(const Pharmacy& pharmacy, const ExpiringQuery& query);
std::span<const Column<ExpiringRow>> expiringColumns();

// lot ID: every lot of that id, with its place among its drug's lots; each
// row keeps its own texts.
struct LotRow {
    std::string drug;
    std::string lot;
    std::string manufacture;
    std::string expiration;
    std::int32_t boxes = 0;
    std::int64_t saleOrder = 0; // 1 = sold first
    std::string laboratory;
    std::int32_t authorisation = 0;
    friend bool operator==(const LotRow&, const LotRow&) = default;
};
// Gathers the rows in one pass over the records, from the file or a catalogue.
class LotSearch : public CatalogueVisitor {
public:
    explicit LotSearch(std::string_view id) : id(id) {}
    void description(const DescriptionView& drug) override;
    void lot(const LotView& lot) override;

    std::vector<LotRow> rows;

private:
    std::string_view id;
    // The description's texts a row needs, copied: its lots may move the block.
    std::string drugName;
    std::string laboratory;
    std::int32_t authorisation = 0;
    std::int64_t place = 0;
};
std::vector<LotRow> lotsWithId(const Pharmacy& pharmacy, std::string_view id);
std::span<const Column<LotRow>> lotColumns();

// stock [NAME]: lots and boxes of each description, or of the first named NAME.
struct StockRow {
    const Drug_description* drug;
    std::int64_t lots;
    std::int64_t boxes;
    std::string_view earliestExpiration; // empty when no date can be read
};
// The description's line of its name and its laboratory, then the texts
// kept apart: the laboratory's name and the earliest date, in a lot.
inline void prefetchRecords(const StockRow& row) {
    __builtin_prefetch(row.drug);
    __builtin_prefetch(&row.drug->getLaboratory());
}
inline void prefetchTexts(const StockRow& row) {
    __builtin_prefetch(row.drug->getLaboratory().name.data());
    __builtin_prefetch(row.earliestExpiration.data());
}
std::vector<StockRow> stockOf(const Pharmacy& pharmacy,
                              const std::optional<std::string>& name = std::nullopt);
std::span<const Column<StockRow>> stockColumns();

// check: what is wrong with the file, in catalogue order.
struct Finding {
    std::string_view code;
    std::string_view drug;
    std::string_view lot;
    std::string detail;
};
// A finding's texts: its detail, and the drug's name and the lot's id where they are kept.
inline void prefetchTexts(const Finding& finding) {
    __builtin_prefetch(finding.detail.data());
    __builtin_prefetch(finding.drug.data());
    __builtin_prefetch(finding.lot.data());
}
std::vector<Finding> checkCatalogue(const Pharmacy& pharmacy, std::uint64_t trailingBytes,
                                    std::chrono::year_month_day today);
std::span<const Column<Finding>> findingColumns();

// export lots, export drugs.
struct ExportLotRow {
    const Drug_description* drug;
    const Drug* lot;
};
std::vector<ExportLotRow> everyLot(const Pharmacy& pharmacy);
std::span<const Column<ExportLotRow>> exportLotColumns();

struct ExportDrugRow {
    const Drug_description* drug;
    std::int64_t boxes;
};
// Every line of the description, then each text and list it keeps apart.
inline void prefetchRecords(const ExportDrugRow& row) {
    const auto* first = reinterpret_cast<const char*>(row.drug);
    for (std::size_t offset = 0; offset < sizeof(Drug_description); offset += 64) {
        __builtin_prefetch(first + offset);
    }
}
inline void prefetchTexts(const ExportDrugRow& row) {
    const Drug_description& drug = *row.drug;
    for (const std::string* text : {&drug.getName(), &drug.getForm(), &drug.getIndications(),
                                    &drug.getLaboratory().name, &drug.getLaboratory().address}) {
        __builtin_prefetch(text->data());
    }
    __builtin_prefetch(drug.getComposition().data());
    __builtin_prefetch(drug.getDrugAdministration().data());
    __builtin_prefetch(drug.getContraindication().data());
}
std::vector<ExportDrugRow> everyDrug(const Pharmacy& pharmacy);
std::span<const Column<ExportDrugRow>> exportDrugColumns();
