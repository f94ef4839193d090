#pragma once

// The rows of each pharmacy-db command, made in one pass over the file's
// records (or a loaded catalogue's, through the same visitor), and their
// columns. A report keeps only what its output needs: the rows of `lot` and
// `expiring`, and `check`'s findings, own their texts; `stock` and `export`
// hand each row on as it is made, its texts valid only until the next.

#include "output.h"
#include "store/catalogue.h"
#include "store/codec.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// Texts copied out of the file's block and kept in place until cleared: in
// chunks that never move, so that a view of a kept text stays valid.
class TextArena {
public:
    std::string_view keep(std::string_view text) { return join({text}); }
    // The parts as one kept text.
    std::string_view join(std::initializer_list<std::string_view> parts);
    // Room for `size` bytes, kept as the texts are.
    char* room(std::size_t size);
    // Forgets every text; a first chunk of the usual size stays for the next ones.
    void clear();

private:
    static constexpr std::size_t chunkSize = std::size_t{1} << 20;
    struct Chunk {
        std::unique_ptr<char[]> bytes;
        std::size_t size;
    };
    std::vector<Chunk> chunks;
    char* spare = nullptr;
    std::size_t left = 0;
};

// A description's view, and optionally its lots', kept valid past the moves
// of the file's block: on blockMoving, the texts that still point into the
// block are copied out, each once.
class HeldDescription {
public:
    void hold(const DescriptionView& drug);
    void addLot(const LotView& lot) { heldLots.push_back(lot); }
    void blockMoving();

    const DescriptionView& view() const { return drug; }
    std::span<const LotView> lots() const { return heldLots; }

private:
    DescriptionView drug;
    bool drugCopied = false;
    std::vector<LotView> heldLots;
    std::size_t lotsCopied = 0;
    TextArena texts;
    std::vector<CompositionView> composition;
    std::vector<std::string_view> administration;
    std::vector<std::string_view> contraindication;
};

// expiring: the lots that expire within `withinDays` of `today`, then every
// lot whose expiration date cannot be read.
struct ExpiringQuery {
    std::chrono::year_month_day today;
    std::int64_t withinDays = 30;
    bool includeEmptyLots = false;
};
// A listed lot, as it is handed on: its texts kept in the listing.
struct ExpiringRow {
    std::string_view status; // expired, expiring or bad-date
    std::optional<std::int64_t> daysLeft;
    std::string_view expiration;
    std::string_view drug;
    std::string_view lot;
    std::int32_t boxes = 0;
    std::string_view laboratory;
};
// The listed lots, each a small self-contained record in the bucket of its
// day, in catalogue order there: written out bucket after bucket, they are
// in listing order with no sort, each read once, in the order it was made.
// Only the laboratories, which many descriptions share, are kept apart, once each.
class ExpiringListing {
public:
    // The description of the lots added next.
    void description(std::string_view drug, std::string_view laboratory);
    // Its texts, kept before the bytes under them move.
    void keepDescription();
    // A lot whose date reads, `daysLeft` from today; or one whose date cannot be read.
    void add(std::int64_t daysLeft, const LotView& lot);
    void addUnreadable(const LotView& lot);
    // Hands every row on in listing order: readable dates ascending (lots of
    // one date in catalogue order), then the unreadable ones.
    void handOn(RowConsumer<ExpiringRow>& rows) const;
    // The same rows cut in blocks of whole pages of records, about `bytes`
    // of them a block: handing on every block in turn hands on every row.
    struct Page {
        std::span<const char> records;
        bool readable = true;
    };
    std::vector<std::vector<Page>> blocks(std::size_t bytes) const;
    void handOn(std::span<const Page> block, RowConsumer<ExpiringRow>& rows) const;

private:
    // Records in pages of the arena, each page twice the one before, up to a
    // limit. Where the next record goes comes first, beside the room left:
    // a lot added touches one line of its bucket, and the page it goes to.
    struct Bucket {
        char* cursor = nullptr;
        std::size_t spare = 0; // in the last page
        std::int64_t daysLeft = 0;
        // Each page's records; the last one's room, its records up to the cursor.
        std::vector<std::span<char>> pages;
    };
    void append(Bucket& bucket, std::int64_t daysLeft, const LotView& lot);
    // The records of a bucket's page.
    static std::span<char> written(const Bucket& bucket, std::size_t page);
    void handOn(const Page& page, RowConsumer<ExpiringRow>& rows) const;
    Bucket& bucketOf(std::int64_t daysLeft);
    std::uint32_t laboratoryOf(std::string_view laboratory);

    TextArena texts;
    std::vector<std::string_view> laboratories;
    std::unordered_map<std::string_view, std::uint32_t> laboratoryPlaces;
    // Of the description: its laboratory's place once known, and its name
    // (copied here when its bytes move).
    std::string_view laboratory;
    std::optional<std::uint32_t> laboratoryPlace;
    std::string_view drugName;
    std::string heldName;
    std::vector<Bucket> buckets;
    Bucket unreadable;
    // The bucket of each day from lowestDay on, plus one; 0 for none. Days
    // from today to a date of a four-digit year span a few million at most.
    std::vector<std::uint32_t> slots;
    std::int64_t lowestDay = 0;
};
// Gathers the listing in one pass.
class ExpiringSearch : public CatalogueVisitor {
public:
    explicit ExpiringSearch(const ExpiringQuery& query);
    void description(const DescriptionView& drug) override;
    void lot(const LotView& lot) override;
    void blockMoving() override;

    ExpiringListing listing;

private:
    ExpiringQuery query;
    std::int64_t today; // the day number of query.today
};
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
std::vector<LotRow> lotsWithId(const Catalogue& pharmacy, std::string_view id);
std::span<const Column<LotRow>> lotColumns();

// stock [NAME]: lots and boxes of each description, or of the first named NAME.
struct StockRow {
    std::string_view drug;
    std::int64_t lots;
    std::int64_t boxes;
    std::string_view earliestExpiration; // empty when no date can be read
    std::string_view laboratory;
};
// Hands each description's row on at its end, or only the first named `name`'s.
class StockReport : public CatalogueVisitor {
public:
    StockReport(RowConsumer<StockRow>& rows, std::optional<std::string_view> name = std::nullopt)
        : rows(rows), name(name) {}
    void description(const DescriptionView& drug) override;
    void lot(const LotView& lot) override;
    void descriptionEnded() override;
    void blockMoving() override;

private:
    RowConsumer<StockRow>& rows;
    std::optional<std::string_view> name;
    bool wanted = false; // the description being visited
    bool found = false;
    HeldDescription drug;
    StockRow row{};
    // The earliest date so far, copied: a date that reads is ten characters.
    std::string earliest;
};
std::span<const Column<StockRow>> stockColumns();

// check: what is wrong with the file, in catalogue order. A finding is
// handed on as it is found, its texts valid only during the call.
struct Finding {
    std::string_view code;
    std::string_view drug;
    std::string_view lot;
    std::string_view detail;
};
inline void prefetchTexts(const Finding& finding) {
    __builtin_prefetch(finding.detail.data());
    __builtin_prefetch(finding.drug.data());
}
// The findings handed on, kept with their texts: for the table, whose
// widths come from every finding before the first is written.
class KeptFindings : public RowConsumer<Finding> {
public:
    void row(const Finding& finding) override;
    std::vector<Finding> findings;

private:
    TextArena texts;
    std::string_view lastDrug; // in `texts`: a drug's findings share its name
};
// Audits each description with its lots once they are all visited, then
// the bytes after the catalogue (trailing), handing each finding on.
class Audit : public CatalogueVisitor {
public:
    Audit(std::chrono::year_month_day today, RowConsumer<Finding>& findings)
        : today(today), findings(findings) {}
    Audit(Audit&&) = default; // the kept texts stay where they are
    Audit(const Audit&) = delete;
    Audit& operator=(const Audit&) = delete;
    void label(std::string_view text) override;
    void description(const DescriptionView& drug) override;
    void lot(const LotView& lot) override;
    void descriptionEnded() override;
    void blockMoving() override;
    void trailing(std::uint64_t bytes);

private:
    void audit(const DescriptionView& drug, std::span<const LotView> lots);
    void auditLot(const DescriptionView& drug, const LotView& lot, std::size_t index);
    std::size_t firstOfName(std::string_view name, bool& unsorted);
    bool requiredDate(std::string_view text, std::string_view field, std::string_view drug,
                      std::string_view id, std::chrono::year_month_day& date);
    void optionalDate(const DescriptionView& drug, std::string_view text, std::string_view field);
    void badDate(std::string_view text, std::string_view field, std::string_view drug,
                 std::string_view id);
    template <class Item, class Text>
    void items(std::span<const Item> list, Text text, std::string_view field,
               std::string_view drug);
    void checkText(std::string_view text, std::string_view field, std::string_view drug,
                   std::string_view id);
    void textFinding(bool isUtf8, std::string_view field, std::string_view drug,
                     std::string_view id);
    void add(std::string_view code, std::string_view drug, std::string_view id,
             std::initializer_list<std::string_view> detail);

    std::chrono::year_month_day today;
    RowConsumer<Finding>& findings;
    std::string detail; // of the finding being handed on
    HeldDescription held;
    // Every description's name so far, kept; indexed by name from the first
    // description out of order on (before it, neighbours are compared).
    TextArena names;
    std::vector<std::string_view> nameOf;
    std::size_t previousFirst = 0;
    std::unordered_map<std::string_view, std::size_t> firstOfEach;
    bool sortedSoFar = true;
    // Of the description being audited.
    bool nameIsUtf8 = true;
    std::vector<std::size_t> firstOfId;
    std::vector<std::size_t> order;
};
std::span<const Column<Finding>> findingColumns();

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
std::span<const Column<ExportLotRow>> exportLotColumns();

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
std::span<const Column<ExportDrugRow>> exportDrugColumns();
