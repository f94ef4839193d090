#pragma once

#include "store/drug_description.h"
#include "store/pending_changes.h"
#include "store/run_changes.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Frees `descriptions` on a thread of its own where one can be started, off
// the caller's path (a catalogue of a million lots takes a million frees).
void freeInBackground(std::vector<Drug_description> descriptions);

// The catalogue as the database file holds it: its label and the drug
// descriptions in name order, with the operations on them as values and the
// changes made since the file was read or saved. The menu's catalogue holds
// one; a write command works on one directly.
class Catalogue {
public:
    Catalogue() = default;
    Catalogue(const Catalogue&) = delete;
    Catalogue& operator=(const Catalogue&) = delete;

    const std::string& getLabel() const { return label; }
    const std::vector<Drug_description>& getCatalogue() const { return drugs; }
    // Replaces the label and the catalogue with those of a database file,
    // kept in the file's order.
    void assignLoaded(std::string fileLabel, std::vector<Drug_description> descriptions) {
        label = std::move(fileLabel);
        drugs = std::move(descriptions);
        namesSorted = std::ranges::is_sorted(drugs, {}, &Drug_description::getName);
    }
    // The lots of every description together.
    std::size_t lotCount() const;
    // The store's operations on the catalogue, on values. Each change is
    // recorded in pendingChanges() for the ledger.

    // Inserts after every description whose name is less than or equal to its
    // own; returns its place in the catalogue.
    std::size_t insertDescription(Drug_description description);
    // The same, its ledger entry saying where it came from.
    std::size_t insertDescription(Drug_description description, std::string_view detail);
    // The first description in catalogue order named `drugName` exactly, as
    // every operation that names one drug takes it; null when there is none.
    Drug_description* findDescription(std::string_view drugName);
    const Drug_description* findDescription(std::string_view drugName) const;
    // Removes every description named `drugName`, with its lots; returns
    // them, in order (none when no description has that name).
    std::vector<Drug_description> removeDescriptions(std::string_view drugName);
    // Inserts each as insertDescription would, one after another; in one
    // merge where the catalogue is in name order. `details`, where given,
    // say where each came from, in the ledger's entries.
    void insertDescriptions(std::vector<Drug_description> descriptions,
                            std::span<const std::string> details = {});
    // Inserts lots into the description at `index` (in catalogue order), as
    // Drug_description::insertLots does.
    void insertLots(std::size_t index, std::vector<PlacedLot> placed);
    // Puts the lots of every description in expiration order; returns the
    // order applied to each, in catalogue order (Drug_description::arrangeLots).
    std::vector<std::vector<std::size_t>> arrangeEveryDescription();
    // The operations of one of this catalogue's descriptions (see
    // Drug_description), recorded; a description's own record nothing. The
    // lots removed go to the record, which keeps them for the ledger:
    // removeLots returns their number.
    std::size_t addLot(Drug_description& description, Drug lot, LotPlace place = LotPlace::atEnd);
    // `detail`: why the lots went, on each remove-lot entry (none when empty).
    std::size_t removeLots(Drug_description& description, std::string_view lotId,
                           std::string_view detail = {});
    // The same of the description at `index` (in catalogue order).
    std::size_t removeLotsAt(std::size_t index, std::string_view lotId,
                             std::string_view detail = {}) {
        return removeLots(drugs.at(index), lotId, detail);
    }
    // A stock-take: the lot at `place` of `description` holds `boxes` from
    // now on, recorded as a count entry with `detail`. Not replayable: only
    // a write command counts, on the file loaded under the save's lock.
    void countLot(Drug_description& description, std::size_t place, std::int32_t boxes,
                  std::string_view detail);
    // Replaces the fields of one of this catalogue's descriptions, its name
    // and lots kept, with one edit-drug entry whose detail is
    // `changedFields`. Not kept for a merge: only a write command, which
    // works on the file under the save's lock, corrects a description.
    void editDescription(Drug_description& description, Drug_description::Fields fields,
                         std::string_view changedFields);
    BoxesTaken takeBoxes(Drug_description& description, std::int32_t boxes,
                         std::chrono::year_month_day today);

    // The changes since the file was read or saved, for the save's ledger entries.
    PendingChanges& pendingChanges() { return changes; }
    const PendingChanges& pendingChanges() const { return changes; }
    // The same changes as they can be applied again, where they are kept
    // (a menu run's: insertDescription, removeDescriptions, addLot,
    // removeLots and takeBoxes record them).
    RunChanges& runChanges() { return replayable; }
    const RunChanges& runChanges() const { return replayable; }
    // Moves the label and the descriptions out, leaving the catalogue empty
    // (assignLoaded puts them back).
    std::pair<std::string, std::vector<Drug_description>> takeCatalogue() {
        std::pair<std::string, std::vector<Drug_description>> parts{std::move(label),
                                                                    std::move(drugs)};
        label.clear();
        drugs.clear();
        namesSorted = true;
        return parts;
    }
    // Empties the catalogue, and the changes waiting with the lots they
    // removed, into storage that is never destroyed, for a run that ends the
    // process: the system takes its memory back at once, not in a million
    // frees. It stays reachable, so no leak checker reports it.
    void leaveCatalogueToExit();

    template <class Archive> void serialize(Archive& archive) {
        archive(label, drugs);
        if constexpr (Archive::is_loading::value) {
            namesSorted = std::ranges::is_sorted(drugs, {}, &Drug_description::getName);
        }
    }

private:
    std::string label;
    std::vector<Drug_description> drugs;
    // A database file may hold its descriptions out of name order; only a
    // sorted catalogue allows a binary search for the insertion place.
    bool namesSorted = true;
    PendingChanges changes; // not part of the file
    RunChanges replayable;  // nor this
};
