#pragma once

// The rows of lot, stock and the exports, each made in one pass over the
// file's records (or a loaded catalogue's, through the same visitor). The
// rows of `lot` own their texts; `stock` and `export` hand each row on as it
// is made, its texts valid only until the next.

#include "dates.h"
#include "held_texts.h"
#include "output.h"
#include "store/catalogue.h"
#include "store/codec.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
std::vector<LotRow> lotsWithId(const Catalogue& pharmacy, std::string_view id);

// Whether `expiration`, as the file holds it, is a readable date before
// `earliest`, the earliest of a description's lots so far (empty while none
// reads): the earliest expiration of stock and find. Dates that read
// (yyyy/mm/dd, always ten characters) order as their texts do: only a text
// before the earliest so far is read.
inline bool expiresEarlier(std::string_view expiration, std::string_view earliest) {
    return (earliest.empty() || expiration < earliest) && readDate(expiration);
}

// stock [NAME]: lots and boxes of each description, or of the first named NAME.
struct StockRow {
    std::string_view drug;
    std::int64_t lots;
    std::int64_t boxes;
    // Of the lots that hold boxes and have expired by today: what the sale
    // passes over.
    std::int64_t expiredBoxes;
    std::string_view earliestExpiration; // empty when no date can be read
    std::string_view laboratory;
};
// Hands each description's row on at its end, or only the first named `name`'s.
class StockReport : public CatalogueVisitor {
public:
    StockReport(RowConsumer<StockRow>& rows, std::chrono::year_month_day today,
                std::optional<std::string_view> name = std::nullopt)
        : rows(rows), expired(today), name(name) {}
    void description(const DescriptionView& drug) override;
    void lot(const LotView& lot) override;
    void descriptionEnded() override;
    void blockMoving() override;

private:
    RowConsumer<StockRow>& rows;
    ExpiredBefore expired;
    std::optional<std::string_view> name;
    bool wanted = false; // the description being visited
    bool found = false;
    HeldDescription drug;
    StockRow row{};
    // The earliest date so far, copied: a date that reads is ten characters.
    std::string earliest;
};

// export lots: each lot handed on as it is visited.
struct ExportLotRow {
    std::string_view drug;
    std::string_view lot;
    std::string_view manufacture;
    std::string_view expiration;
    std::int32_t boxes;
};
class LotExport : public CatalogueVisitor {
public:
    explicit LotExport(RowConsumer<ExportLotRow>& rows) : rows(rows) {}
    void description(const DescriptionView& drug) override { held.hold(drug); }
    void lot(const LotView& lot) override;
    void blockMoving() override;

private:
    RowConsumer<ExportLotRow>& rows;
    HeldDescription held;
};

// export drugs: each description handed on at its end, its lists as the
// writer takes them.
struct ExportDrugRow {
    const DescriptionView* drug;
    const std::vector<tComposition>* composition;
    const std::vector<std::string>* administration;
    const std::vector<std::string>* contraindication;
    std::int64_t boxes;
};
class DrugExport : public CatalogueVisitor {
public:
    explicit DrugExport(RowConsumer<ExportDrugRow>& rows) : rows(rows) {}
    void description(const DescriptionView& drug) override;
    void lot(const LotView& lot) override { boxes += lot.lotSize; }
    void descriptionEnded() override;
    void blockMoving() override;

private:
    RowConsumer<ExportDrugRow>& rows;
    HeldDescription held;
    std::int64_t boxes = 0;
    std::vector<tComposition> composition;
    std::vector<std::string> administration;
    std::vector<std::string> contraindication;
};
