#include "audit.h"

#include "base/decimal.h"
#include "dates.h"
#include "store/lot_order.h"
#include "text.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <numeric>

namespace {

using std::chrono::year_month_day;

} // namespace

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
    // The sale passes over an expired lot, whatever it holds: it is never
    // sold before another, and counts as holding nothing to sell.
    const std::optional<SaleOrderSlip> slip = saleOrderSlipOf(
        lots, [this](const LotView& lot) { return expired(lot.expirationDate) ? 0 : lot.lotSize; },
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
    // An empty manufacture date is unknown, not wrong: a delivery note may lack it.
    const bool manufactureRead =
        !lot.manufactureDate.empty() &&
        requiredDate(lot.manufactureDate, "manufacture", name, id, manufacture);
    const bool expirationRead =
        requiredDate(lot.expirationDate, "expiration", name, id, expiration);
    if (manufactureRead && expirationRead && expiration < manufacture) {
        add("expiry-before-manufacture", name, id,
            {"expiration ", lot.expirationDate, " before manufacture ", lot.manufactureDate});
    }
    if (lot.lotSize > 0 && expired(lot.expirationDate)) {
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
