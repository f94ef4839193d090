#pragma once

// The database file as another run left it, read for a merge without a
// second catalogue in memory: a description that is, field for field and lot
// for lot, one of the run's own (and that the run's changes do not name) is
// taken from the run's catalogue instead of being made anew. Most of a large
// catalogue is untouched by the other run, so a merge reads the file as a
// reader's pass does and allocates only what differs.

#include "store/codec.h"
#include "store/drug_description.h"
#include "store/run_changes.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

class FileNowReader : public CatalogueVisitor {
public:
    // `mine`: the run's catalogue, which must stay as it is until build().
    FileNowReader(const std::vector<Drug_description>& mine, const RunChanges& changes);

    void label(std::string_view text) override { labelRead = text; }
    void description(const DescriptionView& view) override;
    void lot(const LotView& view) override;
    void descriptionEnded() override;

    const std::string& fileLabel() const { return labelRead; }
    // The file's catalogue, once it was visited whole: the run's equal
    // descriptions moved out of `mine` (the run's catalogue, left with what
    // the file no longer holds as it was), the others made from the file.
    std::vector<Drug_description> build(std::vector<Drug_description>& mine);

private:
    // One description of the file: one of the run's, or one made anew.
    struct Piece {
        std::optional<std::size_t> mine;
        std::optional<Drug_description> made;
    };
    void makeAnew();

    const std::vector<Drug_description>& mine;
    std::unordered_set<std::string_view> named; // by the run's changes
    std::vector<bool> taken;
    std::size_t next = 0; // where the next name is looked for, both in name order
    std::string labelRead;
    std::vector<Piece> pieces;
    // The description being read: the run's it may be, and its lots matched so far.
    std::optional<std::size_t> candidate;
    std::size_t lotsMatched = 0;
    Drug_description::Fields fields;
    std::vector<Drug> lots;
};
