#pragma once

// find TEXT...: the descriptions whose fields hold words that begin with
// every word of the text, matched by name first.

#include "output.h"
#include "store/codec.h"
#include "store/dates.h"
#include "store/description_search.h"

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// A row's texts are kept by the search that made it.
struct FoundRow {
    std::string_view drug;
    std::string_view form;
    std::int64_t lots = 0;
    std::int64_t boxes = 0;
    std::int64_t expiredBoxes = 0;
    std::string_view earliestExpiration; // empty when no date can be read
    std::string_view laboratory;
    MatchedField matched = MatchedField::name;
    friend bool operator==(const FoundRow&, const FoundRow&) = default;
};

// Hands on the rows in one pass over the records, each description folded
// once: those matched by name to `byName`, the others to `byOthers`, each in
// catalogue order. A row's texts are valid during the call only.
class FindSearch : public CatalogueVisitor {
public:
    FindSearch(std::string_view query, std::chrono::year_month_day today,
               RowConsumer<FoundRow>& byName, RowConsumer<FoundRow>& byOthers)
        : matcher(query), expired(today), byName(byName), byOthers(byOthers) {}
    void description(const DescriptionView& drug) override;
    void lot(const LotView& lot) override;
    void descriptionEnded() override;

private:
    DescriptionMatcher matcher;
    ExpiredBefore expired;
    RowConsumer<FoundRow>& byName;
    RowConsumer<FoundRow>& byOthers;
    bool wanted = false; // the description being visited
    FoundRow row;
    // The description's texts, copied: its lots may move the block.
    std::string drug;
    std::string form;
    std::string laboratory;
    std::string earliest;
};

std::span<const Column<FoundRow>> foundColumns();
