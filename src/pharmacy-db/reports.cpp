#include "reports.h"

#include "base/decimal.h"
#include "dates.h"
#include "store/lot_order.h"
#include "text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <functional>
#include <numeric>

namespace {

using std::chrono::sys_days;
using std::chrono::year_month_day;

Cell number(std::int64_t value) {
    return value;
}

// A view copied as its two words, each loaded alone. The file's reader has
// just stored them one at a time: a copy of the view in one 16-byte load
// waits for both stores to be done, a stall of many cycles for every lot.
std::string_view copied(std::string_view text) {
    const char* data = text.data();
    std::size_t size = text.size();
    asm("" : "+r"(data), "+r"(size)); // in registers: not merged into one load
    return {data, size};
}

LotView copied(const LotView& lot) {
    return {copied(lot.name), copied(lot.id), copied(lot.manufactureDate),
            copied(lot.expirationDate), lot.lotSize};
}

} // namespace

char* TextArena::room(std::size_t size) {
    if (size > left) {
        const std::size_t chunk = std::max(size, chunkSize);
        chunks.push_back({std::make_unique_for_overwrite<char[]>(chunk), chunk});
        spare = chunks.back().bytes.get();
        left = chunk;
    }
    char* at = spare;
    spare += size;
    left -= size;
    return at;
}

std::string_view TextArena::join(std::initializer_list<std::string_view> parts) {
    std::size_t size = 0;
    for (const std::string_view part : parts) {
        size += part.size();
    }
    if (size == 0) {
        return {};
    }
    char* const start = room(size);
    char* end = start;
    for (const std::string_view part : parts) {
        // memcpy by name: an empty part may have no address.
        if (!part.empty()) {
            std::memcpy(end, part.data(), part.size());
        }
        end += part.size();
    }
    return {start, size};
}

void TextArena::clear() {
    if (chunks.empty()) {
        return;
    }
    chunks.resize(1);
    if (chunks[0].size != chunkSize) {
        chunks.clear();
        spare = nullptr;
        left = 0;
        return;
    }
    spare = chunks[0].bytes.get();
    left = chunkSize;
}

void HeldDescription::hold(const DescriptionView& view) {
    drug = view;
    drugCopied = false;
    heldLots.clear();
    lotsCopied = 0;
    texts.clear();
}

void HeldDescription::blockMoving() {
    if (!drugCopied) {
        drugCopied = true;
        composition.clear();
        for (const CompositionView& element : drug.composition) {
            composition.push_back({texts.keep(element.name), element.quantity});
        }
        const auto kept = [&](std::span<const std::string_view> list,
                              std::vector<std::string_view>& copies) {
            copies.clear();
            for (const std::string_view text : list) {
                copies.push_back(texts.keep(text));
            }
            return std::span<const std::string_view>(copies);
        };
        drug.name = texts.keep(drug.name);
        drug.composition = composition;
        drug.form = texts.keep(drug.form);
        drug.indications = texts.keep(drug.indications);
        drug.administration = kept(drug.administration, administration);
        drug.contraindication = kept(drug.contraindication, contraindication);
        drug.laboratoryName = texts.keep(drug.laboratoryName);
        drug.laboratoryAddress = texts.keep(drug.laboratoryAddress);
        drug.firstAutorisation = texts.keep(drug.firstAutorisation);
        drug.renewAutorisation = texts.keep(drug.renewAutorisation);
    }
    for (; lotsCopied < heldLots.size(); ++lotsCopied) {
        LotView& lot = heldLots[lotsCopied];
        lot.name = texts.keep(lot.name);
        lot.id = texts.keep(lot.id);
        lot.manufactureDate = texts.keep(lot.manufactureDate);
        lot.expirationDate = texts.keep(lot.expirationDate);
    }
}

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

void LotSearch::description(const DescriptionView& drug) {
    drugName.assign(drug.name);
    laboratory.assign(drug.laboratoryName);
    authorisation = drug.autorisationNumber;
    place = 0;
}

namespace {
// Whether two texts are equal, their last eight bytes compared first in one
// load each: most ids of a catalogue have the same length and the same
// first bytes, and a call to compare them whole for every lot costs more
// than the pass reads.
bool sameText(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    constexpr std::size_t word = sizeof(std::uint64_t);
    if (a.size() >= word) {
        std::uint64_t endOfA = 0;
        std::uint64_t endOfB = 0;
        std::memcpy(&endOfA, a.data() + a.size() - word, word);
        std::memcpy(&endOfB, b.data() + b.size() - word, word);
        if (endOfA != endOfB) {
            return false;
        }
    }
    return a == b;
}
} // namespace

void LotSearch::lot(const LotView& lot) {
    ++place;
    if (sameText(lot.id, id)) {
        rows.push_back({drugName, std::string(lot.id), std::string(lot.manufactureDate),
                        std::string(lot.expirationDate), lot.lotSize, place, laboratory,
                        authorisation});
    }
}

std::vector<LotRow> lotsWithId(const Catalogue& pharmacy, std::string_view id) {
    LotSearch search(id);
    visitCatalogue(pharmacy, search);
    return std::move(search.rows);
}

namespace {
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

void StockReport::description(const DescriptionView& view) {
    wanted = !name || (!found && view.name == *name);
    if (!wanted) {
        return;
    }
    drug.hold(view);
    row = {};
}

void StockReport::lot(const LotView& lot) {
    if (!wanted) {
        return;
    }
    ++row.lots;
    row.boxes += lot.lotSize;
    // Dates that read (yyyy/mm/dd, always ten characters) order as their
    // texts do: only a text before the earliest so far is read. A date that
    // reads is never empty: none is kept yet while it is.
    const std::string_view expiration = lot.expirationDate;
    if ((row.earliestExpiration.empty() || expiration < row.earliestExpiration) &&
        readDate(expiration)) {
        row.earliestExpiration = expiration;
    }
}

void StockReport::blockMoving() {
    rows.textsMoved();
    if (wanted) {
        drug.blockMoving();
        earliest.assign(row.earliestExpiration);
        row.earliestExpiration = earliest;
    }
}

void StockReport::descriptionEnded() {
    if (!wanted) {
        return;
    }
    row.drug = drug.view().name;
    row.laboratory = drug.view().laboratoryName;
    rows.row(row);
    found = name.has_value();
    wanted = false;
}

std::span<const Column<StockRow>> stockColumns() {
    static constexpr std::array<Column<StockRow>, 5> columns{{
        {"drug", [](const StockRow& r) -> Cell { return r.drug; }},
        {"lots", [](const StockRow& r) { return number(r.lots); }},
        {"boxes", [](const StockRow& r) { return number(r.boxes); }},
        {"earliest_expiration", [](const StockRow& r) -> Cell { return r.earliestExpiration; }},
        {"laboratory", [](const StockRow& r) -> Cell { return r.laboratory; }},
    }};
    return columns;
}

namespace {

// A text's size and first and last eight bytes, mixed: two texts whose
// fingerprints differ differ. Cheaper than a hash, and as good for telling
// apart the few ids of one drug's lots.
std::uint64_t fingerprint(std::string_view text) {
    std::uint64_t head = 0;
    std::uint64_t tail = 0;
    if (text.size() >= sizeof head) {
        std::memcpy(&head, text.data(), sizeof head);
        std::memcpy(&tail, text.data() + text.size() - sizeof tail, sizeof tail);
    } else {
        for (std::size_t i = 0; i < text.size(); ++i) {
            head |= std::uint64_t{static_cast<unsigned char>(text[i])} << (8 * i);
        }
    }
    return head ^ (tail * 0x9E3779B97F4A7C15u) ^ text.size();
}

// first[i]: the place of the first item whose key is that of item i, for keys
// given by `keyOf(i)`. Keys in order (a catalogue as the menu keeps it) need
// only their neighbours compared. A few keys, a drug's lots, are each compared
// with those before them by their fingerprints, held on the stack: the texts
// are compared only where two fingerprints agree. Past a few, the places are sorted by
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
        std::array<std::uint64_t, few> prints{};
        for (std::size_t i = 0; i < count; ++i) {
            prints[i] = fingerprint(keyOf(i));
            std::size_t same = 0;
            while (same < i && (prints[same] != prints[i] || keyOf(same) != keyOf(i))) {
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

} // namespace

void Audit::label(std::string_view text) {
    checkText(text, "label", {}, {});
}

void Audit::description(const DescriptionView& drug) {
    held.hold(drug);
}

void Audit::lot(const LotView& lot) {
    held.addLot(copied(lot));
}

void Audit::blockMoving() {
    findings.textsMoved();
    held.blockMoving();
}

void Audit::descriptionEnded() {
    audit(held.view(), held.lots());
}

// Whether the name sorts before the one before it, and the place of the
// first description of the name. A catalogue in order (as the menu keeps
// it) needs only neighbours compared; from the first name out of order on,
// the names are looked up.
std::size_t Audit::firstOfName(std::string_view name, bool& unsorted) {
    const std::size_t index = nameOf.size();
    const std::string_view kept = names.keep(name);
    unsorted = index > 0 && name < nameOf.back();
    if (sortedSoFar && unsorted) {
        sortedSoFar = false;
        for (std::size_t i = 0; i < index; ++i) {
            firstOfEach.try_emplace(nameOf[i], i);
        }
    }
    std::size_t first = index;
    if (!sortedSoFar) {
        first = firstOfEach.try_emplace(kept, index).first->second;
    } else if (index > 0 && name == nameOf.back()) {
        first = previousFirst;
    }
    nameOf.push_back(kept);
    previousFirst = first;
    return first;
}

void Audit::audit(const DescriptionView& drug, std::span<const LotView> lots) {
    const std::string_view name = drug.name;
    const auto index = static_cast<std::int64_t>(nameOf.size());
    bool unsorted = false;
    const std::size_t first = firstOfName(name, unsorted);
    if (unsorted) {
        add("unsorted-catalogue", name, {},
            {"description ", Decimal(index + 1), " sorts before description ", Decimal(index)});
    }
    if (first != static_cast<std::size_t>(index)) {
        add("duplicate-name", name, {},
            {"same name as description ", Decimal(static_cast<std::int64_t>(first) + 1)});
    }
    optionalDate(drug, drug.firstAutorisation, "first_authorisation");
    optionalDate(drug, drug.renewAutorisation, "renewal");
    nameIsUtf8 = isValidUtf8(name);
    textFinding(nameIsUtf8, "name", name, {});
    items(drug.composition, &CompositionView::name, "composition", name);
    checkText(drug.form, "form", name, {});
    checkText(drug.indications, "indications", name, {});
    items(drug.administration, std::identity{}, "administration", name);
    items(drug.contraindication, std::identity{}, "contraindications", name);
    checkText(drug.laboratoryName, "laboratory", name, {});
    checkText(drug.laboratoryAddress, "laboratory_address", name, {});
    checkText(drug.firstAutorisation, "first_authorisation", name, {});
    checkText(drug.renewAutorisation, "renewal", name, {});

    findFirstOfEach(
        lots.size(), [&](std::size_t i) { return lots[i].id; }, firstOfId, order);
    for (std::size_t i = 0; i < lots.size(); ++i) {
        auditLot(drug, lots[i], i);
    }
    const std::optional<SaleOrderSlip> slip = saleOrderSlipOf(
        lots, [](const LotView& lot) { return lot.lotSize; },
        [](const LotView& lot) { return lot.expirationDate; });
    if (slip) {
        const LotView& sooner = lots[slip->sooner];
        const LotView& earlier = lots[slip->earlier];
        add("sale-order", name, sooner.id,
            {"lot ", sooner.id, " (", sooner.expirationDate, ") is sold before lot ", earlier.id,
             " (", earlier.expirationDate, ")"});
    }
}

void Audit::trailing(std::uint64_t bytes) {
    if (bytes > 0) {
        const std::string count = std::to_string(bytes);
        add("trailing-bytes", {}, {},
            {count, bytes == 1 ? " byte" : " bytes", " after the catalogue"});
    }
}

void Audit::auditLot(const DescriptionView& drug, const LotView& lot, std::size_t index) {
    const std::string_view name = drug.name;
    const std::string_view id = lot.id;
    if (firstOfId[index] != index) {
        add("duplicate-lot", name, id,
            {"same id as lot ", Decimal(static_cast<std::int64_t>(firstOfId[index]) + 1),
             " of this drug"});
    }
    const bool sameName = lot.name == drug.name;
    if (!sameName) {
        add("lot-name-mismatch", name, id, {"stored name: ", lot.name});
    }
    if (lot.lotSize < 0) {
        add("negative-boxes", name, id, {"boxes: ", Decimal(lot.lotSize)});
    }
    year_month_day manufacture{};
    year_month_day expiration{};
    const bool manufactureRead =
        requiredDate(lot.manufactureDate, "manufacture", name, id, manufacture);
    const bool expirationRead =
        requiredDate(lot.expirationDate, "expiration", name, id, expiration);
    if (manufactureRead && expirationRead && expiration < manufacture) {
        add("expiry-before-manufacture", name, id,
            {"expiration ", lot.expirationDate, " before manufacture ", lot.manufactureDate});
    }
    // Dates compare as the days between them do, without counting them.
    if (expirationRead && lot.lotSize > 0 && expiration < today) {
        add("expired-with-stock", name, id,
            {"expired ", lot.expirationDate, ", ", Decimal(lot.lotSize),
             lot.lotSize == 1 ? " box" : " boxes"});
    }
    // Most texts of a lot are known good without a scan: a stored name
    // is nearly always its drug's, already checked, and a date that
    // reads is ASCII.
    textFinding(sameName ? nameIsUtf8 : isValidUtf8(lot.name), "stored name", name, id);
    checkText(lot.id, "lot", name, id);
    textFinding(manufactureRead || isValidUtf8(lot.manufactureDate), "manufacture", name, id);
    textFinding(expirationRead || isValidUtf8(lot.expirationDate), "expiration", name, id);
}

// Whether `text` is a date; if so, `date` is set to it. No optional date
// passed back: a lot's two dates are read for every lot.
bool Audit::requiredDate(std::string_view text, std::string_view field, std::string_view drug,
                         std::string_view id, year_month_day& date) {
    const bool read = readDateInto(text, date);
    if (!read) {
        badDate(text, field, drug, id);
    }
    return read;
}

void Audit::optionalDate(const DescriptionView& drug, std::string_view text,
                         std::string_view field) {
    if (!text.empty() && !readDate(text)) {
        badDate(text, field, drug.name, {});
    }
}

void Audit::badDate(std::string_view text, std::string_view field, std::string_view drug,
                    std::string_view id) {
    add("bad-date", drug, id, {field, ": ", text.empty() ? std::string_view("(empty)") : text});
}

// The field's name for an item is built only for a finding: most items
// have none.
template <class Item, class Text>
void Audit::items(std::span<const Item> list, Text text, std::string_view field,
                  std::string_view drug) {
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (!isValidUtf8(std::invoke(text, list[i]))) {
            add("invalid-utf8", drug, {},
                {field, " item ", Decimal(static_cast<std::int64_t>(i) + 1)});
        }
    }
}

void Audit::checkText(std::string_view text, std::string_view field, std::string_view drug,
                      std::string_view id) {
    textFinding(isValidUtf8(text), field, drug, id);
}

void Audit::textFinding(bool isUtf8, std::string_view field, std::string_view drug,
                        std::string_view id) {
    if (!isUtf8) {
        add("invalid-utf8", drug, id, {field});
    }
}

void Audit::add(std::string_view code, std::string_view drug, std::string_view id,
                std::initializer_list<std::string_view> parts) {
    detail.clear();
    for (const std::string_view part : parts) {
        detail.append(part);
    }
    findings.row({code, drug, id, detail});
}

void KeptFindings::row(const Finding& finding) {
    if (!finding.drug.empty() && finding.drug != lastDrug) {
        lastDrug = texts.keep(finding.drug);
    }
    findings.push_back({finding.code, finding.drug.empty() ? std::string_view{} : lastDrug,
                        texts.keep(finding.lot), texts.keep(finding.detail)});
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

void LotExport::lot(const LotView& lot) {
    rows.row({held.view().name, copied(lot.id), copied(lot.manufactureDate),
              copied(lot.expirationDate), lot.lotSize});
}

void LotExport::blockMoving() {
    rows.textsMoved();
    held.blockMoving();
}

std::span<const Column<ExportLotRow>> exportLotColumns() {
    return lotRecordColumns<ExportLotRow>;
}

void DrugExport::description(const DescriptionView& drug) {
    held.hold(drug);
    boxes = 0;
    // The writer takes lists as the catalogue holds them: copied, reusing
    // the room of the description before.
    composition.resize(drug.composition.size());
    for (std::size_t i = 0; i < composition.size(); ++i) {
        composition[i].name.assign(drug.composition[i].name);
        composition[i].quantity = drug.composition[i].quantity;
    }
    const auto copied = [](std::span<const std::string_view> texts,
                           std::vector<std::string>& copies) {
        copies.resize(texts.size());
        for (std::size_t i = 0; i < texts.size(); ++i) {
            copies[i].assign(texts[i]);
        }
    };
    copied(drug.administration, administration);
    copied(drug.contraindication, contraindication);
}

void DrugExport::descriptionEnded() {
    rows.row({&held.view(), &composition, &administration, &contraindication, boxes});
}

void DrugExport::blockMoving() {
    rows.textsMoved();
    held.blockMoving();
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
