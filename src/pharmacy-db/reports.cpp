#include "reports.h"

#include "dates.h"

#include <cstring>

void LotSearch::description(const DescriptionView& drug) {
    // Assigning reuses the strings' room from one description to the next. The place restarts at 0
    // because sale order counts within one drug.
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

void StockReport::description(const DescriptionView& view) {
    // Without a name each description is wanted. With one, only the first match is: `found` is set
    // at that description's end, and later ones of the same name are passed over.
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
    if (lot.lotSize > 0 && expired(lot.expirationDate)) {
        row.expiredBoxes += lot.lotSize;
    }
    if (expiresEarlier(lot.expirationDate, row.earliestExpiration)) {
        row.earliestExpiration = lot.expirationDate;
    }
}

void StockReport::blockMoving() {
    // The consumer is told even when this description is not wanted, because rows of earlier
    // descriptions were handed to it as views.
    rows.textsMoved();
    if (wanted) {
        drug.blockMoving();
        // At a second move the view may already be of `earliest` itself; assigning a string its
        // own characters leaves it as it was.
        earliest.assign(row.earliestExpiration);
        row.earliestExpiration = earliest;
    }
}

void StockReport::descriptionEnded() {
    if (!wanted) {
        return;
    }
    // Taken only now, because a move among the lots replaces the views: those seen at the start of
    // the description might no longer be valid.
    row.drug = drug.view().name;
    row.laboratory = drug.view().laboratoryName;
    rows.row(row);
    // Stays false when no name was given, so later descriptions are still reported.
    found = name.has_value();
    wanted = false;
}

void LotExport::lot(const LotView& lot) {
    rows.row({held.view().name, copied(lot.id), copied(lot.manufactureDate),
              copied(lot.expirationDate), lot.lotSize});
}

void LotExport::blockMoving() {
    rows.textsMoved();
    // The lots are handed on at once and not added to `held`, so only the description's texts are
    // copied here.
    held.blockMoving();
}

void DrugExport::description(const DescriptionView& drug) {
    held.hold(drug);
    boxes = 0;
    // The writer takes lists as the catalogue holds them: copied, reusing
    // the room of the description before.
    composition.resize(drug.composition.size());
    // Resizing and assigning keep the strings that are already there along with their room. These
    // lists own their texts from the start, so a later move leaves them alone and only `held`
    // needs care.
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
    // Handed on at the end because `boxes` is complete only then. The row points at members that
    // the next description overwrites, so the consumer cannot keep those pointers.
    rows.row({&held.view(), &composition, &administration, &contraindication, boxes});
}

void DrugExport::blockMoving() {
    rows.textsMoved();
    held.blockMoving();
}
