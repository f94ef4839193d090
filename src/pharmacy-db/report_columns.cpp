#include "report_columns.h"

#include <algorithm>
#include <array>

namespace {

Cell number(std::int64_t value) {
    return value;
}

// The columns that `lot` and `export lots` both begin with: the drug the lot
// is listed under, then the lot's own fields.
template <class Row>
constexpr std::array<Column<Row>, 5> lotRecordColumns{{
    {"drug", [](const Row& r) -> Cell { return std::string_view(r.drug); }},
    {"lot", [](const Row& r) -> Cell { return std::string_view(r.lot); }},
    {"manufacture", [](const Row& r) -> Cell { return std::string_view(r.manufacture); }},
    {"expiration", [](const Row& r) -> Cell { return std::string_view(r.expiration); }},
    {"boxes", [](const Row& r) { return number(r.boxes); }},
}};
} // namespace

std::span<const Column<ExpiringRow>> expiringColumns() {
    static constexpr std::array<Column<ExpiringRow>, 7> columns{{
        {"status", [](const ExpiringRow& r) -> Cell { return r.status; }},
        {"days_left",
         [](const ExpiringRow& r) -> Cell {
             return r.daysLeft ? Cell(*r.daysLeft) : Cell(std::monostate{});
         }},
        {"expiration", [](const ExpiringRow& r) -> Cell { return r.expiration; }},
        {"drug", [](const ExpiringRow& r) -> Cell { return r.drug; }},
        {"lot", [](const ExpiringRow& r) -> Cell { return r.lot; }},
        {"boxes", [](const ExpiringRow& r) { return number(r.boxes); }},
        {"laboratory", [](const ExpiringRow& r) -> Cell { return r.laboratory; }},
    }};
    return columns;
}

std::span<const Column<LotRow>> lotColumns() {
    static constexpr std::array<Column<LotRow>, 8> columns = [] {
        std::array<Column<LotRow>, 8> all{{
            {},
            {},
            {},
            {},
            {},
            {"sale_order", [](const LotRow& r) { return number(r.saleOrder); }},
            {"laboratory", [](const LotRow& r) -> Cell { return std::string_view(r.laboratory); }},
            {"authorisation", [](const LotRow& r) { return number(r.authorisation); }},
        }};
        std::copy(lotRecordColumns<LotRow>.begin(), lotRecordColumns<LotRow>.end(), all.begin());
        return all;
    }();
    return columns;
}

std::span<const Column<StockRow>> stockColumns() {
    static constexpr std::array<Column<StockRow>, 6> columns{{
        {"drug", [](const StockRow& r) -> Cell { return r.drug; }},
        {"lots", [](const StockRow& r) { return number(r.lots); }},
        {"boxes", [](const StockRow& r) { return number(r.boxes); }},
        {"expired_boxes", [](const StockRow& r) { return number(r.expiredBoxes); }},
        {"earliest_expiration", [](const StockRow& r) -> Cell { return r.earliestExpiration; }},
        {"laboratory", [](const StockRow& r) -> Cell { return r.laboratory; }},
    }};
    return columns;
}

std::span<const Column<Finding>> findingColumns() {
    static constexpr std::array<Column<Finding>, 4> columns{{
        {"code", [](const Finding& f) -> Cell { return f.code; }},
        {"drug", [](const Finding& f) -> Cell { return f.drug; }},
        {"lot", [](const Finding& f) -> Cell { return f.lot; }},
        {"detail", [](const Finding& f) -> Cell { return f.detail; }},
    }};
    return columns;
}

std::span<const Column<ExportLotRow>> exportLotColumns() {
    return lotRecordColumns<ExportLotRow>;
}

std::span<const Column<ExportDrugRow>> exportDrugColumns() {
    using R = ExportDrugRow;
    static constexpr std::array<Column<R>, 13> columns{{
        {"name", [](const R& r) -> Cell { return r.drug->name; }},
        {"form", [](const R& r) -> Cell { return r.drug->form; }},
        {"composition", [](const R& r) -> Cell { return r.composition; }},
        {"indications", [](const R& r) -> Cell { return r.drug->indications; }},
        {"administration", [](const R& r) -> Cell { return r.administration; }},
        {"contraindications", [](const R& r) -> Cell { return r.contraindication; }},
        {"laboratory", [](const R& r) -> Cell { return r.drug->laboratoryName; }},
        {"laboratory_address", [](const R& r) -> Cell { return r.drug->laboratoryAddress; }},
        {"authorisation", [](const R& r) { return number(r.drug->autorisationNumber); }},
        {"first_authorisation", [](const R& r) -> Cell { return r.drug->firstAutorisation; }},
        {"renewal", [](const R& r) -> Cell { return r.drug->renewAutorisation; }},
        {"lots", [](const R& r) { return number(static_cast<std::int64_t>(r.drug->lotCount)); }},
        {"boxes", [](const R& r) { return number(r.boxes); }},
    }};
    return columns;
}
