#pragma once

// pharmacy-db expiring: the lots that expire within a number of days of
// today, soonest first, then those whose date cannot be read, made in one
// pass over the file's records (or a loaded catalogue's).

#include "held_texts.h"
#include "output.h"
#include "store/codec.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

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
