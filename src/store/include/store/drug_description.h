#pragma once

#include "store/dates.h"
#include "store/drug.h"
#include "store/records.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Where addLot puts a new lot.
enum class LotPlace { atEnd, byExpirationDate };

// Whether a sale takes boxes from a lot that holds `boxes` and expires on
// `expiration`, on the day `expired` was made for: a lot that holds boxes
// and has not expired. It walks the lots front to back, and passes over one
// that holds boxes but has expired (see BoxesTaken); the menu's sale and
// what reorder foresees of the sales to come both ask it.
inline bool saleTakesFrom(std::int32_t boxes, std::string_view expiration,
                          const ExpiredBefore& expired) {
    return boxes > 0 && !expired(expiration);
}

// What a sale took from one lot it reached. Its texts are those of the lot in
// the sale's BoxesTaken, which must outlive it.
struct LotTaking {
    std::size_t lot = 0; // its place in the lots before the sale
    std::string_view id;
    std::string_view expirationDate;
    std::int32_t before = 0; // its boxes before the sale
    std::int32_t taken = 0;  // the boxes that went (none from a lot of 0 or fewer)
    bool removed = false;    // emptied, so removed: it holds 0 or fewer

    std::int32_t left() const { return removed ? 0 : before - taken; }
};

// What takeBoxes did. It walked the lots front to back: a lot that holds
// boxes and has expired (ExpiredBefore the sale's day) is passed over and
// keeps them; any other lot is reached: it gives what it holds, up to what
// is still to take, and one of 0 or fewer boxes gives nothing. Every lot
// reached is removed but the last, when that keeps boxes; the lots passed
// over stay, and come first among the lots afterwards, in their order.
// `remaining`: more than 0, it is the shortfall; 0 or less, its magnitude is
// what the last lot reached kept. Without lots, or for 0 or fewer boxes,
// nothing is walked and `remaining` is the number asked for.
struct BoxesTaken {
    // The lots removed, front to back, as they were before the sale: the
    // lots themselves, not copies, shared with whoever records the sale.
    std::shared_ptr<const std::vector<Drug>> removedLots;
    // The last lot reached, as it was before the sale, when it kept boxes.
    std::optional<Drug> partlyTaken;
    std::int32_t remaining = 0;
    // The places before the sale, in order, of the lots passed over; none
    // when no expired lot was in the way, as is usual. The lots walked are the
    // first reachedCount() + passedOver.size(); a lot reached is at the
    // first place among them that no earlier one or passedOver holds.
    std::vector<std::size_t> passedOver;

    // The lots reached (taken from or removed), the lots passed over apart.
    std::size_t reachedCount() const {
        return (removedLots ? removedLots->size() : 0) + (partlyTaken ? 1 : 0);
    }
    // The place before the sale of the lot at `k` among those it reached.
    std::size_t placeOf(std::size_t k) const;
    // What it took from the lot at `k` among those it reached.
    LotTaking taking(std::size_t k) const;
    std::int32_t shortfall() const { return remaining > 0 ? remaining : 0; }
};

// Inline: the sale's ledger entries and the merge ask them of every lot.
inline std::size_t BoxesTaken::placeOf(std::size_t k) const {
    if (passedOver.empty()) {
        return k;
    }
    // The lots passed over before it: those with at most k lots reached
    // before them (the i-th at place p has p - i), a number that grows with i.
    const auto passedBefore = std::ranges::partition_point(passedOver, [&](const std::size_t& p) {
        return p - static_cast<std::size_t>(&p - passedOver.data()) <= k;
    });
    return k + static_cast<std::size_t>(passedBefore - passedOver.begin());
}

inline LotTaking BoxesTaken::taking(std::size_t k) const {
    if (removedLots && k < removedLots->size()) {
        // A lot removed gave all it held, nothing when that was 0 or fewer.
        const Drug& lot = (*removedLots)[k];
        return {.lot = placeOf(k),
                .id = lot.getId(),
                .expirationDate = lot.getExpirationDate(),
                .before = lot.getLotSize(),
                .taken = std::max(lot.getLotSize(), 0),
                .removed = true};
    }
    const std::int32_t before = partlyTaken->getLotSize();
    return {.lot = placeOf(k),
            .id = partlyTaken->getId(),
            .expirationDate = partlyTaken->getExpirationDate(),
            .before = before,
            .taken = before + remaining,
            .removed = false};
}

// A lot to insert before the lot at `position` among a description's lots
// (their number: at the end).
struct PlacedLot {
    std::size_t position = 0;
    Drug lot;
};

// One catalogue entry: what is known of a drug, and its lots in entry order.
class Drug_description {
public:
    // What a description holds but its lots, as values.
    struct Fields {
        std::string name{};
        std::vector<tComposition> composition{};
        std::string form{};
        std::string indications{};
        std::vector<std::string> drugAdministration{};
        std::vector<std::string> contraindication{};
        tLaboratory laboratory{};
        std::int32_t autorisationNumber = 0;
        std::string firstAutorisation{};
        std::string renewAutorisation{};
    };

    Drug_description() = default;
    // A description of these fields and lots (as the database file holds it).
    explicit Drug_description(Fields fields, std::vector<Drug> lots = {});

    const std::string& getName() const { return name; }
    const std::vector<tComposition>& getComposition() const { return composition; }
    const std::string& getForm() const { return form; }
    const std::string& getIndications() const { return indications; }
    const std::vector<std::string>& getDrugAdministration() const { return drugAdministration; }
    const std::vector<std::string>& getContraindication() const { return contraindication; }
    const tLaboratory& getLaboratory() const { return laboratory; }
    const std::int32_t& getAutorisationNumber() const { return autorisationNumber; }
    const std::string& getFirstAutorisation() const { return firstAutorisation; }
    const std::string& getRenewAutorisation() const { return renewAutorisation; }
    // The lots themselves, for readers that must not pay for a copy.
    const std::vector<Drug>& getLots() const { return lots; }
    // The boxes of all its lots together, negative counts included.
    std::int64_t boxCount() const;

    // Console entry of each field: prompt, read, replace the field (defined
    // by the menu, which reads the console).
    void setName();
    void setComposition();
    void setForm();
    void setIndications();
    void setDrugAdministration();
    void setContraindication();
    void setLaboratory();
    void setAutorisationNumber();
    void setFirstAutorisation();
    void setRenewAutorisation();

    std::vector<Drug> getStock() const { return lots; }
    void addDrugLot(Drug lot);
    // Inserts every lot before the lot at its position, in one rebuild of the
    // list; `placed` is in order of position, lots of one position in the
    // order they come. A position past the end is the end.
    void insertLots(std::vector<PlacedLot> placed);
    void removeDrugLot(std::string lotId);
    // The lot at `place` (from 0) holds `boxes` from now on.
    void setLotSize(std::size_t place, std::int32_t boxes) { lots.at(place).setLotSize(boxes); }
    // The menu's sale (defined by the menu): takeBoxes on the menu's day,
    // then "Out of stock" for a drug without lots, or the shortfall; `boxes`
    // ends as takeBoxes's `remaining`.
    void sellDrug(std::int32_t& boxes);
    // Puts the lots in expiration order (expirationOrder) and returns that
    // order: element k is the former place of the lot now at k.
    std::vector<std::size_t> arrangeLots();

    // The store's operations on the lots, on values: each says what it changed.
    // A catalogue's description changes through Catalogue's operations of the
    // same names, which record the change for the ledger.

    // Puts the lot at the end, or before the first lot whose expiration date
    // sorts after its own; returns its place in `lots`.
    std::size_t addLot(Drug lot, LotPlace place = LotPlace::atEnd);
    // Removes every lot whose id is `lotId` exactly; returns them, in order
    // (their number is how many were removed).
    std::vector<Drug> removeLots(std::string_view lotId);
    // Takes `boxes` from the lots front to back, passing over the lots
    // expired before `today` that hold boxes, and removes every lot reached
    // that holds 0 or fewer boxes afterwards (see BoxesTaken).
    BoxesTaken takeBoxes(std::int32_t boxes, std::chrono::year_month_day today);
    // Gives each lot listed (by its place) its new boxes, then removes every
    // lot listed that holds 0 or fewer, in one pass.
    struct LotSize {
        std::size_t lot = 0;
        std::int32_t boxes = 0;
    };
    void setLotSizes(std::span<const LotSize> sizes);
    // Replaces every field, its lots kept as they are.
    void replaceFields(Fields fields);

    template <class Archive> void serialize(Archive& archive) {
        archive(name, composition, form, indications, drugAdministration, contraindication,
                laboratory, autorisationNumber, firstAutorisation, renewAutorisation, lots);
    }

    friend bool operator==(const Drug_description&, const Drug_description&) = default;

private:
    std::string name;
    std::vector<tComposition> composition;
    std::string form;
    std::string indications;
    std::vector<std::string> drugAdministration;
    std::vector<std::string> contraindication;
    tLaboratory laboratory;
    std::int32_t autorisationNumber = 0;
    std::string firstAutorisation;
    std::string renewAutorisation;
    std::vector<Drug> lots;
};
