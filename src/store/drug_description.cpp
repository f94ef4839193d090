#include "store/drug_description.h"

#include "base/background_task.h"
#include "base/format_in_order.h"
#include "store/dates.h"
#include "store/extract.h"
#include "store/lot_order.h"

#include <algorithm>
#include <cstddef>
#include <deque>
#include <functional>
#include <iterator>
#include <numeric>
#include <span>
#include <utility>

Drug_description::Drug_description(Fields fields, std::vector<Drug> lots)
    : name(std::move(fields.name)), composition(std::move(fields.composition)),
      form(std::move(fields.form)), indications(std::move(fields.indications)),
      drugAdministration(std::move(fields.drugAdministration)),
      contraindication(std::move(fields.contraindication)),
      laboratory(std::move(fields.laboratory)), autorisationNumber(fields.autorisationNumber),
      firstAutorisation(std::move(fields.firstAutorisation)),
      renewAutorisation(std::move(fields.renewAutorisation)), lots(std::move(lots)) {}

// Sums in 64 bits, since the 32-bit lot sizes together may exceed 32 bits.
std::int64_t Drug_description::boxCount() const {
    return std::transform_reduce(lots.begin(), lots.end(), std::int64_t{0}, std::plus{},
                                 [](const Drug& lot) { return std::int64_t{lot.getLotSize()}; });
}

void Drug_description::replaceFields(Fields fields) {
    *this = Drug_description(std::move(fields), std::move(lots));
}

void Drug_description::addDrugLot(Drug lot) {
    addLot(std::move(lot));
}

// Positions count the lots as they were before the call and must ascend; equal ones keep their
// given order. Inserting x and y at 1 into A, B gives A, x, y, B; a position past the end appends.
void Drug_description::insertLots(std::vector<PlacedLot> placed) {
    std::vector<Drug> merged;
    merged.reserve(lots.size() + placed.size());
    std::size_t next = 0; // the first lot not yet moved
    for (PlacedLot& insertion : placed) {
        const std::size_t until = std::min(insertion.position, lots.size());
        for (; next < until; ++next) {
            merged.push_back(std::move(lots[next]));
        }
        merged.push_back(std::move(insertion.lot));
    }
    std::move(lots.begin() + static_cast<std::ptrdiff_t>(next), lots.end(),
              std::back_inserter(merged));
    lots = std::move(merged);
}

void Drug_description::removeDrugLot(std::string lotId) {
    removeLots(lotId);
}

std::size_t Drug_description::addLot(Drug lot, LotPlace place) {
    auto at = lots.end();
    if (place == LotPlace::byExpirationDate) {
        // The binary search needs lots already in expiration order; a lot with an equal date goes
        // after those present.
        at = std::ranges::upper_bound(lots, lot.getExpirationDate(), {}, &Drug::getExpirationDate);
    }
    // Taken before the insertion, which may invalidate `at`.
    const auto index = static_cast<std::size_t>(at - lots.begin());
    lots.insert(at, std::move(lot));
    return index;
}

std::vector<Drug> Drug_description::removeLots(std::string_view lotId) {
    return extractIf(lots, [lotId](const Drug& lot) { return lot.getId() == lotId; });
}

namespace {

// What a sale finds in a run of lots, `first` being the place of the run's
// first lot: the boxes it can take (the positive counts of the lots not
// expired), and the places of the expired lots that hold boxes, which it
// passes over.
struct LotsForSale {
    std::int64_t boxes = 0;
    std::vector<std::size_t> passedOver;
};

LotsForSale forSale(std::span<const Drug> lots, std::size_t first, const ExpiredBefore& expired) {
    LotsForSale found;
    for (std::size_t k = 0; k < lots.size(); ++k) {
        const std::int32_t boxes = lots[k].getLotSize();
        if (saleTakesFrom(boxes, lots[k].getExpirationDate(), expired)) {
            found.boxes += boxes;
        } else if (boxes > 0) {
            found.passedOver.push_back(first + k);
        }
    }
    return found;
}

// Where a sale of `boxes` from `lots` need start to walk lot by lot: the
// first lots, which it takes whole or passes over, skipped; the boxes left
// for the rest; and the places of the lots it passed over among those
// skipped. A long list is read in pieces on several threads first, as
// reading a million lots' counts one after another waits on memory.
struct WalkStart {
    std::size_t place = 0;
    std::int64_t boxes = 0;
    std::vector<std::size_t> passedOver;
};

WalkStart walkFrom(std::span<const Drug> lots, std::int64_t boxes, const ExpiredBefore& expired) {
    constexpr std::size_t fewestLots = std::size_t{1} << 18;
    constexpr std::size_t pieceCount = 64;
    if (lots.size() < fewestLots || boxes <= 0) {
        return {.place = 0, .boxes = boxes, .passedOver = {}};
    }
    const auto first = [&lots](std::size_t k) { return lots.size() * k / pieceCount; };
    const auto piece = [&](std::size_t k) {
        return lots.subspan(first(k), first(k + 1) - first(k));
    };
    const std::size_t parts = formattingThreads(3) + 1;
    const auto readPart = [&](std::size_t part) {
        std::vector<LotsForSale> pieces;
        for (std::size_t k = pieceCount * part / parts; k < pieceCount * (part + 1) / parts; ++k) {
            pieces.push_back(forSale(piece(k), first(k), expired));
        }
        return pieces;
    };
    std::deque<BackgroundTask<std::vector<LotsForSale>>> others;
    for (std::size_t part = 1; part < parts; ++part) {
        others.emplace_back([&readPart, part] { return readPart(part); });
    }
    std::vector<LotsForSale> pieces = readPart(0);
    for (BackgroundTask<std::vector<LotsForSale>>& other : others) {
        std::ranges::move(other.result(), std::back_inserter(pieces));
    }
    WalkStart start{.place = 0, .boxes = boxes, .passedOver = {}};
    for (std::size_t k = 0; k < pieceCount && pieces[k].boxes < start.boxes; ++k) {
        start.boxes -= pieces[k].boxes;
        start.place += piece(k).size();
        std::ranges::copy(pieces[k].passedOver, std::back_inserter(start.passedOver));
    }
    return start;
}

} // namespace

BoxesTaken Drug_description::takeBoxes(std::int32_t boxes, std::chrono::year_month_day today) {
    const ExpiredBefore expired(today);
    BoxesTaken result;
    // The lots before `walked` are taken whole or passed over.
    WalkStart start = walkFrom(lots, boxes, expired);
    std::size_t walked = start.place;
    std::vector<std::size_t> passedOver = std::move(start.passedOver);
    result.remaining = static_cast<std::int32_t>(start.boxes);
    // The boxes of the last lot reached after the sale (none kept by a lot
    // taken whole).
    std::int32_t lastLeft = 0;
    for (; result.remaining > 0 && walked < lots.size(); ++walked) {
        const std::int32_t before = lots[walked].getLotSize();
        const bool takes = saleTakesFrom(before, lots[walked].getExpirationDate(), expired);
        if (!takes && before > 0) {
            passedOver.push_back(walked); // expired: it keeps its boxes
            continue;
        }
        // A lot of 0 or fewer boxes is reached, and gives nothing.
        const std::int32_t taken = takes ? std::min(result.remaining, before) : 0;
        result.remaining -= taken;
        lastLeft = before - taken;
    }
    // Every lot reached before the last holds 0 or fewer boxes now: the sale
    // went on past it. The lot that keeps boxes is the last walked, as the
    // sale stopped there. What may fail to allocate comes first, so that a
    // failure leaves the lots as they were.
    const bool lastKept = lastLeft > 0;
    if (lastKept) {
        result.partlyTaken = lots[walked - 1];
    }
    auto removed = std::make_shared<std::vector<Drug>>();
    if (passedOver.empty()) {
        // The usual sale: the lots removed are the first, gone in one move
        // of the vector's parts.
        *removed = extractFront(lots, walked - (lastKept ? 1 : 0));
    } else {
        removed->reserve(walked - passedOver.size() - (lastKept ? 1 : 0));
        // The lots that stay close up at the front, in one pass.
        std::size_t kept = 0;
        auto nextPassed = passedOver.begin();
        for (std::size_t place = 0; place < walked; ++place) {
            const bool passed = nextPassed != passedOver.end() && *nextPassed == place;
            nextPassed += passed ? 1 : 0;
            if (passed || (lastKept && place == walked - 1)) {
                if (kept != place) {
                    lots[kept] = std::move(lots[place]);
                }
                ++kept;
            } else {
                removed->push_back(std::move(lots[place]));
            }
        }
        lots.erase(lots.begin() + static_cast<std::ptrdiff_t>(kept),
                   lots.begin() + static_cast<std::ptrdiff_t>(walked));
    }
    result.removedLots = std::move(removed);
    if (lastKept) {
        lots[passedOver.size()].setLotSize(lastLeft);
        result.remaining = -lastLeft;
    }
    result.passedOver = std::move(passedOver);
    return result;
}

void Drug_description::setLotSizes(std::span<const LotSize> sizes) {
    std::vector<bool> emptied(lots.size());
    for (const LotSize& size : sizes) {
        lots.at(size.lot).setLotSize(size.boxes);
        emptied[size.lot] = size.boxes <= 0;
    }
    std::size_t place = 0;
    std::erase_if(lots, [&](const Drug&) { return emptied[place++]; });
}

std::vector<std::size_t> Drug_description::arrangeLots() {
    // order[i] is the former place of the lot now at i: {2, 0, 1} puts the third lot first. Each
    // place must appear once, as its lot is moved out.
    std::vector<std::size_t> order = expirationOrder(lots);
    std::vector<Drug> arranged;
    arranged.reserve(lots.size());
    std::ranges::transform(order, std::back_inserter(arranged),
                           [this](std::size_t place) { return std::move(lots[place]); });
    lots = std::move(arranged);
    return order;
}
