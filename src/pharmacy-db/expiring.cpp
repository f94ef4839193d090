#include "expiring.h"

#include "dates.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

namespace {

using std::chrono::sys_days;
using std::chrono::year_month_day;

} // namespace

namespace {

// A record's fixed part: its numbers, then the sizes of its texts (drug,
// lot id, expiration), which follow it. Days between two dates of
// four-digit years fit 32 bits; a text of a record is within the file's size.
struct RecordHead {
    std::int32_t daysLeft;
    std::int32_t boxes;
    std::uint32_t laboratory;
    std::array<std::uint32_t, 3> sizes;
};

} // namespace

void ExpiringListing::description(std::string_view drug, std::string_view lab) {
    drugName = drug;
    laboratory = lab;
    laboratoryPlace.reset();
}

std::uint32_t ExpiringListing::laboratoryOf(std::string_view lab) {
    const auto found = laboratoryPlaces.find(lab);
    if (found != laboratoryPlaces.end()) {
        return found->second;
    }
    const std::string_view kept = texts.keep(lab);
    laboratories.push_back(kept);
    const auto place = static_cast<std::uint32_t>(laboratories.size() - 1);
    laboratoryPlaces.emplace(kept, place);
    return place;
}

void ExpiringListing::keepDescription() {
    if (!laboratoryPlace) {
        laboratoryPlace = laboratoryOf(laboratory);
    }
    if (drugName.data() != heldName.data()) {
        heldName.assign(drugName);
        drugName = heldName;
    }
}

void ExpiringListing::append(Bucket& bucket, std::int64_t daysLeft, const LotView& lot) {
    if (!laboratoryPlace) {
        laboratoryPlace = laboratoryOf(laboratory);
    }
    const std::array<std::string_view, 3> recordTexts{drugName, copied(lot.id),
                                                      copied(lot.expirationDate)};
    RecordHead head{static_cast<std::int32_t>(daysLeft), lot.lotSize, *laboratoryPlace, {}};
    std::size_t size = sizeof head;
    for (std::size_t i = 0; i < recordTexts.size(); ++i) {
        head.sizes[i] = static_cast<std::uint32_t>(recordTexts[i].size());
        size += recordTexts[i].size();
    }
    if (size > bucket.spare) {
        constexpr std::size_t firstPage = 256;
        constexpr std::size_t largestPage = std::size_t{64} << 10;
        const std::size_t page = std::max(
            size, bucket.pages.empty() ? firstPage
                                       : std::min(2 * bucket.pages.back().size(), largestPage));
        if (!bucket.pages.empty()) {
            bucket.pages.back() = written(bucket, bucket.pages.size() - 1);
        }
        bucket.pages.emplace_back(texts.room(page), page);
        bucket.cursor = bucket.pages.back().data();
        bucket.spare = page;
    }
    char* at = bucket.cursor;
    std::memcpy(at, &head, sizeof head);
    at += sizeof head;
    for (const std::string_view text : recordTexts) {
        if (!text.empty()) {
            std::memcpy(at, text.data(), text.size());
        }
        at += text.size();
    }
    bucket.cursor = at;
    bucket.spare -= size;
}

std::span<char> ExpiringListing::written(const Bucket& bucket, std::size_t page) {
    const std::span<char> bytes = bucket.pages[page];
    if (page + 1 < bucket.pages.size()) {
        return bytes;
    }
    return bytes.first(static_cast<std::size_t>(bucket.cursor - bytes.data()));
}

ExpiringListing::Bucket& ExpiringListing::bucketOf(std::int64_t daysLeft) {
    const auto outside = [&] {
        return slots.empty() || daysLeft < lowestDay ||
               daysLeft - lowestDay >= static_cast<std::int64_t>(slots.size());
    };
    if (outside()) {
        // The window of days grown to twice its span around the new day, at
        // least a year's: a listing spans a few thousand days.
        const std::int64_t low = slots.empty() ? daysLeft : std::min(lowestDay, daysLeft);
        const std::int64_t high =
            slots.empty()
                ? daysLeft
                : std::max(lowestDay + static_cast<std::int64_t>(slots.size()) - 1, daysLeft);
        const std::int64_t margin = std::max<std::int64_t>(high - low, 366);
        const std::int64_t newLowest = daysLeft < lowestDay || slots.empty() ? low - margin : low;
        std::vector<std::uint32_t> grown(static_cast<std::size_t>(high - low + 2 * margin + 1), 0);
        for (std::size_t i = 0; i < slots.size(); ++i) {
            grown[static_cast<std::size_t>(lowestDay - newLowest) + i] = slots[i];
        }
        slots = std::move(grown);
        lowestDay = newLowest;
    }
    std::uint32_t& slot = slots[static_cast<std::size_t>(daysLeft - lowestDay)];
    if (slot == 0) {
        Bucket& added = buckets.emplace_back();
        added.daysLeft = daysLeft;
        slot = static_cast<std::uint32_t>(buckets.size());
    }
    return buckets[slot - 1];
}

void ExpiringListing::add(std::int64_t daysLeft, const LotView& lot) {
    append(bucketOf(daysLeft), daysLeft, lot);
}

void ExpiringListing::addUnreadable(const LotView& lot) {
    append(unreadable, 0, lot);
}

void ExpiringListing::handOn(const Page& page, RowConsumer<ExpiringRow>& rows) const {
    // Statuses as views of known length: not measured again a row.
    using namespace std::string_view_literals;
    const bool readable = page.readable;
    const char* at = page.records.data();
    const char* const end = at + page.records.size();
    while (at != end) {
        RecordHead head{};
        std::memcpy(&head, at, sizeof head);
        at += sizeof head;
        std::array<std::string_view, 3> recordTexts;
        for (std::size_t i = 0; i < recordTexts.size(); ++i) {
            recordTexts[i] = {at, head.sizes[i]};
            at += head.sizes[i];
        }
        rows.row({!readable           ? "bad-date"sv
                  : head.daysLeft < 0 ? "expired"sv
                                      : "expiring"sv,
                  readable ? std::optional<std::int64_t>(head.daysLeft) : std::nullopt,
                  recordTexts[2], recordTexts[0], recordTexts[1], head.boxes,
                  laboratories[head.laboratory]});
    }
}

void ExpiringListing::handOn(std::span<const Page> block, RowConsumer<ExpiringRow>& rows) const {
    for (const Page& page : block) {
        handOn(page, rows);
    }
}

std::vector<std::vector<ExpiringListing::Page>> ExpiringListing::blocks(std::size_t bytes) const {
    std::vector<std::vector<Page>> cut;
    std::size_t filled = bytes; // of the last block: none yet
    const auto add = [&](const Bucket& bucket, bool readable) {
        for (std::size_t k = 0; k < bucket.pages.size(); ++k) {
            if (filled >= bytes) {
                cut.emplace_back();
                filled = 0;
            }
            const std::span<char> page = written(bucket, k);
            cut.back().push_back({page, readable});
            filled += page.size();
        }
    };
    for (const std::uint32_t slot : slots) {
        if (slot != 0) {
            add(buckets[slot - 1], true);
        }
    }
    add(unreadable, false);
    return cut;
}

void ExpiringListing::handOn(RowConsumer<ExpiringRow>& rows) const {
    for (const std::vector<Page>& block : blocks(SIZE_MAX)) {
        handOn(block, rows);
    }
}

ExpiringSearch::ExpiringSearch(const ExpiringQuery& query)
    : query(query), today(sys_days{query.today}.time_since_epoch().count()) {}

void ExpiringSearch::description(const DescriptionView& view) {
    listing.description(view.name, view.laboratoryName);
}

void ExpiringSearch::blockMoving() {
    // The description's texts, kept before they move: its later lots may be listed.
    listing.keepDescription();
}

void ExpiringSearch::lot(const LotView& lot) {
    if (lot.lotSize == 0 && !query.includeEmptyLots) {
        return;
    }
    year_month_day expiration{};
    if (!readDateInto(lot.expirationDate, expiration)) {
        listing.addUnreadable(lot);
        return;
    }
    const std::int64_t daysLeft = sys_days{expiration}.time_since_epoch().count() - today;
    if (daysLeft <= query.withinDays) {
        listing.add(daysLeft, lot);
    }
}
