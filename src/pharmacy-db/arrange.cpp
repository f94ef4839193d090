#include "arrange.h"

#include "suggestions.h"

#include "program_name.h"

#include <array>

namespace {

// The lots of one description that moved, given the order applied to them.
void addMoved(const Drug_description& drug, std::span<const std::size_t> order,
              std::vector<ArrangedLot>& moved) {
    const std::vector<Drug>& lots = drug.getLots();
    for (std::size_t place = 0; place < order.size(); ++place) {
        // order[place] is the index the lot had before. With order {1, 0, 2} the first two lots
        // give the rows 2 to 1 and 1 to 2, and the third gives none.
        if (order[place] != place) {
            moved.push_back({&drug, &lots[place], static_cast<std::int64_t>(order[place]) + 1,
                             static_cast<std::int64_t>(place) + 1});
        }
    }
}

// One arrange entry a lot that moved, for the save's ledger.
void recordMoved(Catalogue& pharmacy, std::span<const ArrangedLot> moved) {
    for (const ArrangedLot& each : moved) {
        pharmacy.pendingChanges().recordArrange(each.drug->getName(), *each.lot, each.oldPlace,
                                                each.newPlace);
    }
}

} // namespace

std::optional<std::vector<ArrangedLot>> arrangeCatalogue(Catalogue& pharmacy,
                                                         const std::optional<std::string>& name) {
    std::vector<ArrangedLot> moved;
    if (name) {
        Drug_description* drug = pharmacy.findDescription(*name);
        if (drug == nullptr) {
            return std::nullopt;
        }
        addMoved(*drug, drug->arrangeLots(), moved);
        recordMoved(pharmacy, moved);
        return moved;
    }
    const std::vector<std::vector<std::size_t>> orders = pharmacy.arrangeEveryDescription();
    const std::vector<Drug_description>& catalogue = pharmacy.getCatalogue();
    for (std::size_t i = 0; i < catalogue.size(); ++i) {
        addMoved(catalogue[i], orders[i], moved);
    }
    recordMoved(pharmacy, moved);
    return moved;
}

std::string arrangedSummary(std::span<const ArrangedLot> moved) {
    // The moved lots of one description stand together.
    std::size_t count = 0;
    for (std::size_t i = 0; i < moved.size(); ++i) {
        // Addresses are compared, so two descriptions of one name count as two drugs.
        if (i == 0 || moved[i].drug != moved[i - 1].drug) {
            ++count;
        }
    }
    return "Arranged " + std::to_string(moved.size()) + (moved.size() == 1 ? " lot" : " lots") +
           " of " + std::to_string(count) + (count == 1 ? " drug" : " drugs");
}

std::span<const Column<ArrangedLot>> arrangedColumns() {
    using R = ArrangedLot;
    static constexpr std::array<Column<R>, 4> columns{{
        {"drug", [](const R& r) -> Cell { return r.drug->getName(); }},
        {"lot", [](const R& r) -> Cell { return r.lot->getId(); }},
        {"old_place", [](const R& r) -> Cell { return r.oldPlace; }},
        {"new_place", [](const R& r) -> Cell { return r.newPlace; }},
    }};
    return columns;
}

int runArrange(const WriteRun& run, const std::optional<std::string>& name, Catalogue& pharmacy,
               OutputBuffer& out, std::ostream& err) {
    WriteRun arrange = run;
    arrange.trailingBytesNamed = FileNamed::asSubject;
    // First a dry run, whatever is asked: it lists the lots for --dry-run,
    // and tells whether any moves, so that a file with nothing to move is
    // neither rewritten nor given a lock file.
    WriteRun look = arrange;
    look.dryRun = true;
    const int looked = runWrite(
        look, pharmacy,
        [&](Catalogue& loaded, std::vector<AddedLot>&) {
            const std::optional<std::vector<ArrangedLot>> moved = arrangeCatalogue(loaded, name);
            if (!moved) {
                err << programName << ": no drug named " << *name << '\n';
                tellSuggestions(*name, loaded, err);
                return 1;
            }
            if (run.dryRun) {
                listDryRun<ArrangedLot>(run, arrangedColumns(), *moved, out, err);
            }
            return moved->empty() ? 1 : 0;
        },
        err);
    if (looked != 0 || run.dryRun) {
        return looked;
    }
    // The save arranges the lots again in the file as it is loaded under its lock.
    std::string summary;
    Catalogue written;
    const int status = runWrite(
        arrange, written,
        [&](Catalogue& loaded, std::vector<AddedLot>&) {
            const std::optional<std::vector<ArrangedLot>> lots = arrangeCatalogue(loaded, name);
            if (!lots || lots->empty()) {
                return 1;
            }
            // Each lot moved is one "arrange" entry of the save's ledger.
            summary = arrangedSummary(*lots);
            return 0;
        },
        err);
    if (status == 0) {
        err << summary << '\n';
    }
    return status;
}
