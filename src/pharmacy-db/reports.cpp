#include "reports.h"

#include "base/decimal.h"
#include "dates.h"
#include "sale_order.h"
#include "text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <functional>
#include <initializer_list>
#include <numeric>

namespace {

using std::chrono::sys_days;
using std::chrono::year_month_day;

Cell number(std::int64_t value) {
    return value;
}

Cell authorisation(const Drug_description& drug) {
    return number(drug.getAutorisationNumber());
}

} // namespace

namespace {

// The rows of `dated` (days left, row; in catalogue order) by days left, lots
// of one date in catalogue order. The days of a listing span a few thousand
// values: counted, they sort in two passes instead of n log n comparisons.
std::vector<std::size_t> inDateOrder(std::vector<std::pair<std::int64_t, std::size_t>>& dated) {
    std::vector<std::size_t> order(dated.size());
    if (dated.empty()) {
        return order;
    }
    const auto bounds = std::ranges::minmax(dated, {}, [](const auto& d) { return d.first; });
    const std::int64_t lowest = bounds.min.first;
    const auto span =
        static_cast<std::uint64_t>(bounds.max.first) - static_cast<std::uint64_t>(lowest);
    if (span > 4 * dated.size() + 4096) {
        // The row's place breaks ties.
        std::ranges::sort(dated);
        std::ranges::transform(dated, order.begin(), [](const auto& d) { return d.second; });
        return order;
    }
    const auto bucket = [&](std::int64_t days) {
        return static_cast<std::size_t>(static_cast<std::uint64_t>(days) -
                                        static_cast<std::uint64_t>(lowest));
    };
    std::vector<std::size_t> next(static_cast<std::size_t>(span) + 2, 0);
    for (const auto& [days, row] : dated) {
        ++next[bucket(days) + 1];
    }
    std::partial_sum(next.begin(), next.end(), next.begin());
    for (const auto& [days, row] : dated) {
        order[next[bucket(days)]++] = row;
    }
    return order;
}

} // namespace

ExpiringListing expiringListing(const Pharmacy& pharmacy, const ExpiringQuery& query) {
    // Statuses as views of known length: not measured again a lot.
    using namespace std::string_view_literals;
    ExpiringListing listing;
    std::vector<std::pair<std::int64_t, std::size_t>> dated; // days left, row
    std::vector<std::size_t> unreadable;
    // Room for every lot from the start: pages never touched cost nothing,
    // a vector grown by doubling copies and touches twice as many.
    const std::size_t lots = pharmacy.lotCount();
    listing.rows.reserve(lots);
    dated.reserve(lots);
    // Today's day number once, not once a lot.
    const sys_days today{query.today};
    for (const Drug_description& drug : pharmacy.getCatalogue()) {
        for (const Drug& lot : drug.getLots()) {
            if (lot.getLotSize() == 0 && !query.includeEmptyLots) {
                continue;
            }
            year_month_day expiration{};
            if (!readDateInto(lot.getExpirationDate(), expiration)) {
                unreadable.push_back(listing.rows.size());
                listing.rows.push_back({"bad-date"sv, std::nullopt, &drug, &lot});
                continue;
            }
            const std::int64_t daysLeft = (sys_days{expiration} - today).count();
            if (daysLeft <= query.withinDays) {
                dated.emplace_back(daysLeft, listing.rows.size());
                listing.rows.push_back(
                    {daysLeft < 0 ? "expired"sv : "expiring"sv, daysLeft, &drug, &lot});
            }
        }
    }
    listing.order = inDateOrder(dated);
    listing.order.reserve(listing.rows.size());
    listing.order.insert(listing.order.end(), unreadable.begin(), unreadable.end());
    return listing;
}

std::vector<ExpiringRow> expiringLots(const Pharmacy& pharmacy, const ExpiringQuery& query) {
    const ExpiringListing listing = expiringListing(pharmacy, query);
    std::vector<ExpiringRow> rows;
    rows.reserve(listing.order.size());
    for (const std::size_t row : listing.order) {
        rows.push_back(listing.rows[row]);
    }
    return rows;
}

std::span<const Column<ExpiringRow>> expiringColumns() {
    static constexpr std::array<Column<ExpiringRow>, 7> columns{{
        {"status", [](const ExpiringRow& r) -> Cell { return r.status; }},
        {"days_left",
         [](const ExpiringRow& r) -> Cell {
             return r.daysLeft ? Cell(*r.daysLeft) : Cell(std::monostate{});
         }},
        {"expiration", [](const ExpiringRow& r) -> Cell { return r.lot->getExpirationDate(); }},
        {"drug", [](const ExpiringRow& r) -> Cell { return r.drug->getName(); }},
        {"lot", [](const ExpiringRow& r) -> Cell { return r.lot->getId(); }},
        {"boxes", [](const ExpiringRow& r) { return number(r.lot->getLotSize()); }},
        {"laboratory", [](const ExpiringRow& r) -> Cell { return r.drug->getLaboratory().name; }},
    }};
    return columns;
}

void LotSearch::description(const DescriptionView& drug) {
    drugName.assign(drug.name);
    laboratory.assign(drug.laboratoryName);
    authorisation = drug.autorisationNumber;
    place = 0;
}

void LotSearch::lot(const LotView& lot) {
    ++place;
    if (lot.id == id) {
        rows.push_back({drugName, std::string(lot.id), std::string(lot.manufactureDate),
                        std::string(lot.expirationDate), lot.lotSize, place, laboratory,
                        authorisation});
    }
}

std::vector<LotRow> lotsWithId(const Pharmacy& pharmacy, std::string_view id) {
    LotSearch search(id);
    visitCatalogue(pharmacy, search);
    return std::move(search.rows);
}

namespace {
// The columns that `lot` and `export lots` both begin with: the drug the lot
// is listed under, then the lot's own fields.
template <class Row>
constexpr std::array<Column<Row>, 5> lotRecordColumns{{
    {"drug", [](const Row& r) -> Cell { return r.drug->getName(); }},
    {"lot", [](const Row& r) -> Cell { return r.lot->getId(); }},
    {"manufacture", [](const Row& r) -> Cell { return r.lot->getManufactureDate(); }},
    {"expiration", [](const Row& r) -> Cell { return r.lot->getExpirationDate(); }},
    {"boxes", [](const Row& r) { return number(r.lot->getLotSize()); }},
}};
} // namespace

std::span<const Column<LotRow>> lotColumns() {
    static constexpr std::array<Column<LotRow>, 8> columns{{
        {"drug", [](const LotRow& r) -> Cell { return std::string_view(r.drug); }},
        {"lot", [](const LotRow& r) -> Cell { return std::string_view(r.lot); }},
        {"manufacture", [](const LotRow& r) -> Cell { return std::string_view(r.manufacture); }},
        {"expiration", [](const LotRow& r) -> Cell { return std::string_view(r.expiration); }},
        {"boxes", [](const LotRow& r) { return number(r.boxes); }},
        {"sale_order", [](const LotRow& r) { return number(r.saleOrder); }},
        {"laboratory", [](const LotRow& r) -> Cell { return std::string_view(r.laboratory); }},
        {"authorisation", [](const LotRow& r) { return number(r.authorisation); }},
    }};
    return columns;
}

namespace {

StockRow stockRow(const Drug_description& drug) {
    StockRow row{&drug, static_cast<std::int64_t>(drug.getLots().size()), drug.boxCount(), {}};
    for (const Drug& lot : drug.getLots()) {
        // Dates that read (yyyy/mm/dd, always ten characters) order as their
        // texts do: only a text before the earliest so far is read. A date
        // that reads is never empty: none is kept yet while it is.
        const std::string_view expiration = lot.getExpirationDate();
        if ((row.earliestExpiration.empty() || expiration < row.earliestExpiration) &&
            readDate(expiration)) {
            row.earliestExpiration = expiration;
        }
    }
    return row;
}

} // namespace

std::vector<StockRow> stockOf(const Pharmacy& pharmacy, const std::optional<std::string>& name) {
    const std::vector<Drug_description>& catalogue = pharmacy.getCatalogue();
    if (name) {
        const auto found = std::ranges::find(catalogue, *name, &Drug_description::getName);
        if (found == catalogue.end()) {
            return {};
        }
        return {stockRow(*found)};
    }
    std::vector<StockRow> rows;
    rows.reserve(catalogue.size());
    std::ranges::transform(catalogue, std::back_inserter(rows), stockRow);
    return rows;
}

std::span<const Column<StockRow>> stockColumns() {
    static constexpr std::array<Column<StockRow>, 5> columns{{
        {"drug", [](const StockRow& r) -> Cell { return r.drug->getName(); }},
        {"lots", [](const StockRow& r) { return number(r.lots); }},
        {"boxes", [](const StockRow& r) { return number(r.boxes); }},
        {"earliest_expiration", [](const StockRow& r) -> Cell { return r.earliestExpiration; }},
        {"laboratory", [](const StockRow& r) -> Cell { return r.drug->getLaboratory().name; }},
    }};
    return columns;
}

namespace {

// The parts as one text, allocated once: a finding's detail is built for
// every finding, of which a catalogue may hold one a lot or more.
std::string joined(std::initializer_list<std::string_view> parts) {
    std::string text(std::transform_reduce(parts.begin(), parts.end(), std::size_t{0}, std::plus{},
                                           [](std::string_view part) { return part.size(); }),
                     '\0');
    char* end = text.data();
    for (const std::string_view part : parts) {
        end = std::ranges::copy(part, end).out;
    }
    return text;
}

// first[i]: the place of the first item whose key is that of item i, for keys
// given by `keyOf(i)`. Keys in order (a catalogue as the menu keeps it) need
// only their neighbours compared. A few keys, a drug's lots, are each compared
// with those before them by their hashes, held on the stack: the texts are
// compared only where two hashes agree. Past a few, the places are sorted by
// key rather than hashed into a table: no allocation a key, the vectors are
// reused. Loops over indices, not std::views::iota: clang, which builds the
// fuzz targets, rejects libstdc++ 12's iota_view in the range algorithms.
template <class KeyOf>
void findFirstOfEach(std::size_t count, KeyOf keyOf, std::vector<std::size_t>& first,
                     std::vector<std::size_t>& order) {
    first.resize(count);
    const auto before = [&](std::size_t i) { return keyOf(i) < keyOf(i - 1); };
    bool sorted = true;
    for (std::size_t i = 1; i < count && sorted; ++i) {
        sorted = !before(i);
    }
    if (sorted) {
        for (std::size_t i = 0; i < count; ++i) {
            first[i] = i > 0 && keyOf(i) == keyOf(i - 1) ? first[i - 1] : i;
        }
        return;
    }
    constexpr std::size_t few = 16;
    if (count <= few) {
        std::array<std::size_t, few> hashes{};
        for (std::size_t i = 0; i < count; ++i) {
            hashes[i] = std::hash<std::string_view>{}(keyOf(i));
            std::size_t same = 0;
            while (same < i && (hashes[same] != hashes[i] || keyOf(same) != keyOf(i))) {
                ++same;
            }
            first[i] = same;
        }
        return;
    }
    order.resize(count);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::ranges::sort(order, {}, [&](std::size_t i) { return std::pair(keyOf(i), i); });
    for (std::size_t k = 0; k < count; ++k) {
        const bool sameAsBefore = k > 0 && keyOf(order[k]) == keyOf(order[k - 1]);
        first[order[k]] = sameAsBefore ? first[order[k - 1]] : order[k];
    }
}

// Gathers the findings of one catalogue, in catalogue order.
class Audit {
public:
    Audit(const Pharmacy& pharmacy, year_month_day today) : today(today) {
        const std::vector<Drug_description>& catalogue = pharmacy.getCatalogue();
        findFirstOfEach(
            catalogue.size(),
            [&](std::size_t i) -> std::string_view { return catalogue[i].getName(); }, firstOfName,
            order);
        // A catalogue's findings are mostly of its lots, seldom more than one a
        // lot: room for one a lot from the start. Pages never touched cost
        // nothing; a vector grown by doubling moves every finding again.
        findings.reserve(pharmacy.lotCount());
    }

    void label(const std::string& text) { checkText(text, "label", {}, {}); }

    void description(const Pharmacy& pharmacy, std::size_t index) {
        const std::vector<Drug_description>& catalogue = pharmacy.getCatalogue();
        const Drug_description& drug = catalogue[index];
        const std::string_view name = drug.getName();
        if (index > 0 && name < std::string_view(catalogue[index - 1].getName())) {
            add("unsorted-catalogue", name, {},
                joined({"description ", Decimal(static_cast<std::int64_t>(index) + 1),
                        " sorts before description ", Decimal(static_cast<std::int64_t>(index))}));
        }
        if (firstOfName[index] != index) {
            add("duplicate-name", name, {},
                joined({"same name as description ",
                        Decimal(static_cast<std::int64_t>(firstOfName[index]) + 1)}));
        }
        optionalDate(drug, drug.getFirstAutorisation(), "first_authorisation");
        optionalDate(drug, drug.getRenewAutorisation(), "renewal");
        nameIsUtf8 = isValidUtf8(name);
        textFinding(nameIsUtf8, "name", name, {});
        items(drug.getComposition(), &tComposition::name, "composition", name);
        checkText(drug.getForm(), "form", name, {});
        checkText(drug.getIndications(), "indications", name, {});
        items(drug.getDrugAdministration(), std::identity{}, "administration", name);
        items(drug.getContraindication(), std::identity{}, "contraindications", name);
        checkText(drug.getLaboratory().name, "laboratory", name, {});
        checkText(drug.getLaboratory().address, "laboratory_address", name, {});
        checkText(drug.getFirstAutorisation(), "first_authorisation", name, {});
        checkText(drug.getRenewAutorisation(), "renewal", name, {});

        const std::vector<Drug>& lots = drug.getLots();
        findFirstOfEach(
            lots.size(), [&](std::size_t i) -> std::string_view { return lots[i].getId(); },
            firstOfId, order);
        for (std::size_t i = 0; i < lots.size(); ++i) {
            lot(drug, lots[i], i);
        }
        if (std::optional<Finding> finding = saleOrderFinding(drug)) {
            findings.push_back(std::move(*finding));
        }
    }

    void trailing(std::uint64_t bytes) {
        if (bytes > 0) {
            add("trailing-bytes", {}, {},
                std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes") + " after the catalogue");
        }
    }

    std::vector<Finding> findings;

private:
    void lot(const Drug_description& drug, const Drug& lot, std::size_t index) {
        const std::string_view name = drug.getName();
        const std::string_view id = lot.getId();
        if (firstOfId[index] != index) {
            add("duplicate-lot", name, id,
                joined({"same id as lot ", Decimal(static_cast<std::int64_t>(firstOfId[index]) + 1),
                        " of this drug"}));
        }
        const bool sameName = lot.getName() == drug.getName();
        if (!sameName) {
            add("lot-name-mismatch", name, id, joined({"stored name: ", lot.getName()}));
        }
        if (lot.getLotSize() < 0) {
            add("negative-boxes", name, id, joined({"boxes: ", Decimal(lot.getLotSize())}));
        }
        year_month_day manufacture{};
        year_month_day expiration{};
        const bool manufactureRead =
            requiredDate(lot.getManufactureDate(), "manufacture", name, id, manufacture);
        const bool expirationRead =
            requiredDate(lot.getExpirationDate(), "expiration", name, id, expiration);
        if (manufactureRead && expirationRead && expiration < manufacture) {
            add("expiry-before-manufacture", name, id,
                joined({"expiration ", lot.getExpirationDate(), " before manufacture ",
                        lot.getManufactureDate()}));
        }
        // Dates compare as the days between them do, without counting them.
        if (expirationRead && lot.getLotSize() > 0 && expiration < today) {
            add("expired-with-stock", name, id,
                joined({"expired ", lot.getExpirationDate(), ", ", Decimal(lot.getLotSize()),
                        lot.getLotSize() == 1 ? " box" : " boxes"}));
        }
        // Most texts of a lot are known good without a scan: a stored name
        // is nearly always its drug's, already checked, and a date that
        // reads is ASCII.
        textFinding(sameName ? nameIsUtf8 : isValidUtf8(lot.getName()), "stored name", name, id);
        checkText(lot.getId(), "lot", name, id);
        textFinding(manufactureRead || isValidUtf8(lot.getManufactureDate()), "manufacture", name,
                    id);
        textFinding(expirationRead || isValidUtf8(lot.getExpirationDate()), "expiration", name, id);
    }

    // Whether `text` is a date; if so, `date` is set to it. No optional date
    // passed back: a lot's two dates are read for every lot.
    bool requiredDate(const std::string& text, std::string_view field, std::string_view drug,
                      std::string_view id, year_month_day& date) {
        const bool read = readDateInto(text, date);
        if (!read) {
            badDate(text, field, drug, id);
        }
        return read;
    }

    void optionalDate(const Drug_description& drug, const std::string& text,
                      std::string_view field) {
        if (!text.empty() && !readDate(text)) {
            badDate(text, field, drug.getName(), {});
        }
    }

    void badDate(const std::string& text, std::string_view field, std::string_view drug,
                 std::string_view id) {
        add("bad-date", drug, id,
            joined({field, ": ", text.empty() ? std::string_view("(empty)") : text}));
    }

    // The field's name for an item is built only for a finding: most items
    // have none.
    template <class Item, class Text>
    void items(const std::vector<Item>& list, Text text, std::string_view field,
               std::string_view drug) {
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (!isValidUtf8(std::invoke(text, list[i]))) {
                add("invalid-utf8", drug, {},
                    joined({field, " item ", Decimal(static_cast<std::int64_t>(i) + 1)}));
            }
        }
    }

    void checkText(std::string_view text, std::string_view field, std::string_view drug,
                   std::string_view id) {
        textFinding(isValidUtf8(text), field, drug, id);
    }

    void textFinding(bool isUtf8, std::string_view field, std::string_view drug,
                     std::string_view id) {
        if (!isUtf8) {
            add("invalid-utf8", drug, id, std::string(field));
        }
    }

    void add(std::string_view code, std::string_view drug, std::string_view id,
             std::string detail) {
        findings.push_back({code, drug, id, std::move(detail)});
    }

    year_month_day today;
    bool nameIsUtf8 = true; // of the description being audited
    std::vector<std::size_t> firstOfName;
    std::vector<std::size_t> order;
    std::vector<std::size_t> firstOfId;
};

} // namespace

std::vector<Finding> checkCatalogue(const Pharmacy& pharmacy, std::uint64_t trailingBytes,
                                    year_month_day today) {
    Audit audit(pharmacy, today);
    audit.label(pharmacy.getLabel());
    for (std::size_t i = 0; i < pharmacy.getCatalogue().size(); ++i) {
        audit.description(pharmacy, i);
    }
    audit.trailing(trailingBytes);
    return std::move(audit.findings);
}

std::span<const Column<Finding>> findingColumns() {
    static constexpr std::array<Column<Finding>, 4> columns{{
        {"code", [](const Finding& f) -> Cell { return f.code; }},
        {"drug", [](const Finding& f) -> Cell { return f.drug; }},
        {"lot", [](const Finding& f) -> Cell { return f.lot; }},
        {"detail", [](const Finding& f) -> Cell { return std::string_view(f.detail); }},
    }};
    return columns;
}

std::vector<ExportLotRow> everyLot(const Pharmacy& pharmacy) {
    std::vector<ExportLotRow> rows;
    for (const Drug_description& drug : pharmacy.getCatalogue()) {
        for (const Drug& lot : drug.getLots()) {
            rows.push_back({&drug, &lot});
        }
    }
    return rows;
}

std::span<const Column<ExportLotRow>> exportLotColumns() {
    return lotRecordColumns<ExportLotRow>;
}

std::vector<ExportDrugRow> everyDrug(const Pharmacy& pharmacy) {
    std::vector<ExportDrugRow> rows;
    rows.reserve(pharmacy.getCatalogue().size());
    for (const Drug_description& drug : pharmacy.getCatalogue()) {
        rows.push_back({&drug, drug.boxCount()});
    }
    return rows;
}

std::span<const Column<ExportDrugRow>> exportDrugColumns() {
    using R = ExportDrugRow;
    static constexpr std::array<Column<R>, 13> columns{{
        {"name", [](const R& r) -> Cell { return r.drug->getName(); }},
        {"form", [](const R& r) -> Cell { return r.drug->getForm(); }},
        {"composition", [](const R& r) -> Cell { return &r.drug->getComposition(); }},
        {"indications", [](const R& r) -> Cell { return r.drug->getIndications(); }},
        {"administration", [](const R& r) -> Cell { return &r.drug->getDrugAdministration(); }},
        {"contraindications", [](const R& r) -> Cell { return &r.drug->getContraindication(); }},
        {"laboratory", [](const R& r) -> Cell { return r.drug->getLaboratory().name; }},
        {"laboratory_address", [](const R& r) -> Cell { return r.drug->getLaboratory().address; }},
        {"authorisation", [](const R& r) { return authorisation(*r.drug); }},
        {"first_authorisation", [](const R& r) -> Cell { return r.drug->getFirstAutorisation(); }},
        {"renewal", [](const R& r) -> Cell { return r.drug->getRenewAutorisation(); }},
        {"lots",
         [](const R& r) { return number(static_cast<std::int64_t>(r.drug->getLots().size())); }},
        {"boxes", [](const R& r) { return number(r.boxes); }},
    }};
    return columns;
}
