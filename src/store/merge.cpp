#include "store/merge.h"

#include "store/dates.h"
#include "store/ledger.h"

#include <algorithm>
#include <optional>
#include <ranges>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace {

std::string quoted(std::string_view text) {
    return '"' + std::string(text) + '"';
}

std::string boxesText(std::int64_t boxes) {
    return std::to_string(boxes) + (boxes == 1 || boxes == -1 ? " box" : " boxes");
}

std::string lotsText(std::size_t lots) {
    return std::to_string(lots) + (lots == 1 ? " lot" : " lots");
}

// Applies one change after another, each at the time it was made.
class Merge {
public:
    explicit Merge(Catalogue& now) : now(now), pending(now.pendingChanges()) {}

    void apply(const RunChange& change) {
        pending.stampAs(change.madeAt);
        switch (change.kind) {
        case RunChange::Kind::addDrug:
            addDrug(change);
            break;
        case RunChange::Kind::removeDrug:
            removeDrug(change);
            break;
        case RunChange::Kind::addLot:
            addLot(change);
            break;
        case RunChange::Kind::removeLots:
            removeLots(change);
            break;
        case RunChange::Kind::sale:
            sell(change);
            break;
        }
        pending.stampAs(0);
    }

    MergeOutcome outcome() { return std::move(result); }

private:
    // A difference: a line for the user and a not-merged entry, at the save's time.
    void differs(const RunChange& change, std::string line, bool namesFile = false) {
        pending.stampAs(0);
        pending.record(notMergedEntry(change.drug, line));
        pending.stampAs(change.madeAt);
        if (namesFile) {
            result.naming.push_back(result.notices.size());
        }
        result.notices.push_back(std::move(line));
    }

    void addDrug(const RunChange& change) {
        if (!change.nameWasHeld && now.findDescription(change.drug) != nullptr) {
            differs(change, quoted(change.drug) +
                                " is added, but another run added a drug of that name too: the "
                                "catalogue holds it twice");
        }
        now.insertDescription(*change.description);
    }

    void addLot(const RunChange& change) {
        Drug_description* description = now.findDescription(change.drug);
        if (description == nullptr) {
            Drug lot = *change.lot;
            lot.setName(change.drug);
            result.unmerged.push_back(std::move(lot));
            differs(change,
                    "Lot " + quoted(change.lot->getId()) + " of " + quoted(change.drug) +
                        " was not added: another run removed the drug",
                    true);
            return;
        }
        now.addLot(*description, *change.lot);
    }

    void removeLots(const RunChange& change) {
        const std::string what =
            "The removal of lot " + quoted(change.lotId) + " of " + quoted(change.drug);
        Drug_description* description = now.findDescription(change.drug);
        if (description == nullptr) {
            differs(change, what + " found no drug of that name: another run removed it");
            return;
        }
        const std::size_t removed = now.removeLots(*description, change.lotId);
        if (removed == 0) {
            differs(change, what + " found none: another run removed it");
        } else if (removed < change.count) {
            differs(change, what + " found " + std::to_string(removed) + " of the " +
                                lotsText(change.count) +
                                " removed at the counter: another run removed the rest");
        } else if (removed > change.count) {
            differs(change, what + " also took " + lotsText(removed - change.count) +
                                " of that id that another run added");
        }
    }

    void removeDrug(const RunChange& change) {
        const std::string what = "The removal of " + quoted(change.drug);
        const std::vector<Drug_description> removed = now.removeDescriptions(change.drug);
        if (removed.empty()) {
            differs(change, what + " found none: another run removed it");
            return;
        }
        if (removed.size() > change.count) {
            const std::size_t more = removed.size() - change.count;
            differs(change, what + " also removed " + std::to_string(more) +
                                (more == 1 ? " description" : " descriptions") +
                                " that another run added");
        }
        // The lots the counter saw go as it saw them; any other is another run's.
        std::unordered_map<std::string_view, std::size_t> seen;
        for (const std::string& id : change.lotIds) {
            ++seen[id];
        }
        std::size_t others = 0;
        for (const Drug_description& description : removed) {
            for (const Drug& lot : description.getLots()) {
                const auto found = seen.find(lot.getId());
                if (found != seen.end() && found->second > 0) {
                    --found->second;
                    continue;
                }
                Drug kept = lot;
                kept.setName(description.getName());
                result.unmerged.push_back(std::move(kept));
                ++others;
            }
        }
        if (others > 0) {
            differs(change, what + " also removed " + lotsText(others) + " that another run added",
                    true);
        }
    }

    // Whether a sale of `asked` boxes on the counter's day would reach the
    // description's lots now exactly as it reached them at the counter: the
    // same ids, the same boxes taken, the same lots removed, whatever
    // expired lots it passes over on the way (they give no entry).
    static bool sellsAsAtTheCounter(const Drug_description& description, const BoxesTaken& sale,
                                    std::int64_t asked, const ExpiredBefore& expired) {
        std::int64_t remaining = asked;
        std::size_t matched = 0; // the counter's lots reached again
        for (const Drug& lot : description.getLots()) {
            if (remaining <= 0) {
                break;
            }
            const std::int32_t boxes = lot.getLotSize();
            if (boxes > 0 && expired(lot.getExpirationDate())) {
                continue;
            }
            if (matched == sale.reachedCount()) {
                return false; // a lot the counter did not reach
            }
            const LotTaking taking = sale.taking(matched++);
            const std::int64_t taken = std::clamp<std::int64_t>(remaining, 0, std::max(boxes, 0));
            remaining -= taken;
            if (lot.getId() != taking.id || taken != taking.taken ||
                (boxes - taken <= 0) != taking.removed) {
                return false;
            }
        }
        return matched == sale.reachedCount();
    }

    void sell(const RunChange& change) {
        const BoxesTaken& sale = change.sale;
        std::int64_t given = 0;
        for (std::size_t k = 0; k < sale.reachedCount(); ++k) {
            given += sale.taking(k).taken;
        }
        const std::string what = "The sale of " + boxesText(given) + " of " + quoted(change.drug);
        Drug_description* description = now.findDescription(change.drug);
        if (description == nullptr) {
            if (sale.shortfall() > 0) {
                pending.record(shortfallEntry(change.drug, sale.shortfall()));
            }
            differs(change, what + " took none: another run removed the drug");
            return;
        }
        const std::int64_t asked = given + sale.shortfall();
        if (sellsAsAtTheCounter(*description, sale, asked, ExpiredBefore(change.saleDay))) {
            // The common case, recorded as compactly as the counter's own sale.
            now.takeBoxes(*description, static_cast<std::int32_t>(asked), change.saleDay);
            return;
        }
        const std::int64_t took = takeFromTheCountersLots(change, *description);
        // The rest by the sale's rules, from the lots there now.
        std::vector<std::pair<std::string, std::int32_t>> elsewhere;
        std::int64_t tookElsewhere = 0;
        if (given > took) {
            std::unordered_set<std::string_view> counters;
            for (std::size_t k = 0; k < sale.reachedCount(); ++k) {
                counters.insert(sale.taking(k).id);
            }
            const BoxesTaken more =
                description->takeBoxes(static_cast<std::int32_t>(given - took), change.saleDay);
            for (std::size_t k = 0; k < more.reachedCount(); ++k) {
                const LotTaking taking = more.taking(k);
                pending.record(taking.before <= 0
                                   ? removeLotEntry(change.drug, taking.id, taking.before)
                                   : saleEntry(change.drug, {.lot = std::string(taking.id),
                                                             .before = taking.before,
                                                             .after = taking.left(),
                                                             .removed = taking.removed}));
                tookElsewhere += taking.taken;
                if (taking.taken > 0 && !counters.contains(taking.id)) {
                    elsewhere.emplace_back(taking.id, taking.taken);
                }
            }
        }
        if (sale.shortfall() > 0) {
            pending.record(shortfallEntry(change.drug, sale.shortfall()));
        }
        if (took + tookElsewhere < given) {
            const std::int64_t all = took + tookElsewhere;
            differs(change, what + " took " + (all == 0 ? std::string("none") : boxesText(all)) +
                                ": another run sold or removed the rest");
        }
        if (!elsewhere.empty()) {
            std::string lots;
            for (const auto& [id, boxes] : elsewhere) {
                lots += (lots.empty() ? "" : ", ") + quoted(id) + " (" + boxesText(boxes) + ")";
            }
            differs(change, what + " took from other lots than at the counter: " + lots);
        }
    }

    // Takes from the lots the counter took from, by id, as far as they still
    // hold boxes and have not expired on the counter's day (another run may
    // have put an expired lot of that id in their place), and removes again
    // the lots of 0 or fewer it removed; in one pass over the lots, however
    // many the sale reached. Returns the boxes taken.
    std::int64_t takeFromTheCountersLots(const RunChange& change, Drug_description& description) {
        const BoxesTaken& sale = change.sale;
        const std::vector<Drug>& lots = description.getLots();
        // The places of each id the counter took from, in lot order.
        std::unordered_map<std::string_view, std::vector<std::size_t>> places;
        for (std::size_t k = 0; k < sale.reachedCount(); ++k) {
            places.try_emplace(sale.taking(k).id);
        }
        for (std::size_t place = 0; place < lots.size(); ++place) {
            if (const auto found = places.find(lots[place].getId()); found != places.end()) {
                found->second.push_back(place);
            }
        }
        std::unordered_map<std::size_t, std::int32_t> boxesNow; // of the lots touched
        const auto boxesOf = [&](std::size_t place) {
            const auto found = boxesNow.find(place);
            return found != boxesNow.end() ? found->second : lots[place].getLotSize();
        };
        const ExpiredBefore expired(change.saleDay);
        std::unordered_set<std::size_t> gone;
        std::unordered_map<std::string_view, std::size_t> next; // past the lots given out
        std::int64_t took = 0;
        for (std::size_t k = 0; k < sale.reachedCount(); ++k) {
            const LotTaking taking = sale.taking(k);
            const std::vector<std::size_t>& ofId = places[taking.id];
            std::optional<std::size_t> place;
            if (taking.taken == 0) {
                // A lot of 0 or fewer that the sale removed at the counter.
                const auto empty = std::ranges::find_if(
                    ofId, [&](std::size_t p) { return !gone.contains(p) && boxesOf(p) <= 0; });
                if (empty != ofId.end()) {
                    place = *empty;
                }
            } else {
                std::size_t& at = next[taking.id];
                const auto givesNone = [&](std::size_t p) {
                    return gone.contains(p) || boxesOf(p) <= 0 ||
                           expired(lots[p].getExpirationDate());
                };
                while (at < ofId.size() && givesNone(ofId[at])) {
                    ++at;
                }
                if (at < ofId.size()) {
                    place = ofId[at];
                }
            }
            if (!place) {
                continue;
            }
            const std::int32_t before = boxesOf(*place);
            const std::int32_t taken = std::clamp(taking.taken, 0, std::max(before, 0));
            const std::int32_t after = before - taken;
            boxesNow[*place] = after;
            took += taken;
            if (after <= 0) {
                gone.insert(*place);
            }
            pending.record(before <= 0 ? removeLotEntry(change.drug, lots[*place].getId(), before)
                                       : saleEntry(change.drug, {.lot = lots[*place].getId(),
                                                                 .before = before,
                                                                 .after = after,
                                                                 .removed = after <= 0}));
        }
        std::vector<Drug_description::LotSize> sizes;
        sizes.reserve(boxesNow.size());
        for (const auto& [place, boxes] : boxesNow) {
            sizes.push_back({place, boxes});
        }
        description.setLotSizes(sizes);
        return took;
    }

    Catalogue& now;
    PendingChanges& pending;
    MergeOutcome result;
};

} // namespace

MergeOutcome applyRunChanges(const RunChanges& changes, Catalogue& now) {
    Merge merge(now);
    std::ranges::for_each(changes.all(),
                          [&merge](const RunChange& change) { merge.apply(change); });
    return merge.outcome();
}
