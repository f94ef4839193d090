#include "store/merge.h"

#include "store/ledger.h"

#include <algorithm>
#include <ranges>
#include <string_view>
#include <unordered_map>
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
    explicit Merge(Pharmacy& now) : now(now), pending(now.pendingChanges()) {}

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

    // The first lot of `id` whose boxes satisfy `fits`, or none.
    static std::optional<std::size_t> lotOf(const Drug_description& description,
                                            std::string_view id, bool (*fits)(std::int32_t)) {
        const std::vector<Drug>& lots = description.getLots();
        const auto found = std::ranges::find_if(
            lots, [&](const Drug& lot) { return lot.getId() == id && fits(lot.getLotSize()); });
        if (found == lots.end()) {
            return std::nullopt;
        }
        return static_cast<std::size_t>(found - lots.begin());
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
        std::int64_t took = 0;
        const auto take = [&](std::size_t index, std::int32_t boxes) {
            const Drug& lot = description->getLots()[index];
            const std::int64_t before = lot.getLotSize();
            std::string id = lot.getId();
            const std::int32_t taken = description->takeFromLot(index, boxes);
            const std::int64_t after = before - taken;
            pending.record(saleEntry(
                change.drug,
                {.lot = std::move(id), .before = before, .after = after, .removed = after <= 0}));
            return taken;
        };
        // First the lots the counter took from, as far as they still hold boxes.
        for (std::size_t k = 0; k < sale.reachedCount(); ++k) {
            const LotTaking taking = sale.taking(k);
            if (taking.taken == 0) {
                // A lot of 0 or fewer that the sale removed at the counter.
                if (const auto index = lotOf(*description, taking.id,
                                             [](std::int32_t boxes) { return boxes <= 0; })) {
                    take(*index, 0);
                }
                continue;
            }
            if (const auto index =
                    lotOf(*description, taking.id, [](std::int32_t boxes) { return boxes > 0; })) {
                took += take(*index, taking.taken);
            }
        }
        // The rest by the sale's rules, from the lots there now.
        std::vector<std::pair<std::string, std::int32_t>> elsewhere;
        if (given > took) {
            const BoxesTaken more = description->takeBoxes(static_cast<std::int32_t>(given - took));
            for (std::size_t k = 0; k < more.reachedCount(); ++k) {
                const LotTaking taking = more.taking(k);
                pending.record(saleEntry(change.drug, {.lot = std::string(taking.id),
                                                       .before = taking.before,
                                                       .after = taking.left(),
                                                       .removed = taking.removed}));
                took += taking.taken;
                const auto counters = [&](std::size_t j) { return sale.taking(j).id == taking.id; };
                if (taking.taken > 0 &&
                    std::ranges::none_of(std::views::iota(std::size_t{0}, sale.reachedCount()),
                                         counters)) {
                    elsewhere.emplace_back(taking.id, taking.taken);
                }
            }
        }
        if (sale.shortfall() > 0) {
            pending.record(shortfallEntry(change.drug, sale.shortfall()));
        }
        if (took < given) {
            differs(change, what + " took " + (took == 0 ? std::string("none") : boxesText(took)) +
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

    Pharmacy& now;
    PendingChanges& pending;
    MergeOutcome result;
};

} // namespace

MergeOutcome applyRunChanges(const RunChanges& changes, Pharmacy& now) {
    Merge merge(now);
    std::ranges::for_each(changes.all(),
                          [&merge](const RunChange& change) { merge.apply(change); });
    return merge.outcome();
}
