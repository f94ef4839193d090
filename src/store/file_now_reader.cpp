#include "store/file_now_reader.h"

#include <algorithm>
#include <utility>

namespace {

bool sameTexts(const std::vector<std::string>& texts, std::span<const std::string_view> views) {
    return std::ranges::equal(texts, views);
}

bool sameHeader(const Drug_description& description, const DescriptionView& view) {
    return description.getName() == view.name &&
           std::ranges::equal(description.getComposition(), view.composition,
                              [](const tComposition& element, const CompositionView& seen) {
                                  return element.name == seen.name &&
                                         element.quantity == seen.quantity;
                              }) &&
           description.getForm() == view.form && description.getIndications() == view.indications &&
           sameTexts(description.getDrugAdministration(), view.administration) &&
           sameTexts(description.getContraindication(), view.contraindication) &&
           description.getLaboratory().name == view.laboratoryName &&
           description.getLaboratory().address == view.laboratoryAddress &&
           description.getAutorisationNumber() == view.autorisationNumber &&
           description.getFirstAutorisation() == view.firstAutorisation &&
           description.getRenewAutorisation() == view.renewAutorisation &&
           description.getLots().size() == view.lotCount;
}

bool sameLot(const Drug& lot, const LotView& view) {
    return lot.getLotSize() == view.lotSize && lot.getId() == view.id &&
           lot.getExpirationDate() == view.expirationDate &&
           lot.getManufactureDate() == view.manufactureDate && lot.getName() == view.name;
}

Drug_description::Fields fieldsOf(const DescriptionView& view) {
    Drug_description::Fields fields{
        .name = std::string(view.name),
        .form = std::string(view.form),
        .indications = std::string(view.indications),
        .laboratory = {std::string(view.laboratoryName), std::string(view.laboratoryAddress)},
        .autorisationNumber = view.autorisationNumber,
        .firstAutorisation = std::string(view.firstAutorisation),
        .renewAutorisation = std::string(view.renewAutorisation)};
    for (const CompositionView& element : view.composition) {
        fields.composition.emplace_back(std::string(element.name), element.quantity);
    }
    fields.drugAdministration.assign(view.administration.begin(), view.administration.end());
    fields.contraindication.assign(view.contraindication.begin(), view.contraindication.end());
    return fields;
}

} // namespace

FileNowReader::FileNowReader(const std::vector<Drug_description>& mine, const RunChanges& changes)
    : mine(mine), taken(mine.size()) {
    for (const RunChange& change : changes.all()) {
        named.insert(change.drug);
    }
}

void FileNowReader::description(const DescriptionView& view) {
    candidate.reset();
    lotsMatched = 0;
    lots.clear();
    if (!named.contains(view.name)) {
        // Both catalogues in name order: the run's descriptions of this name
        // are at the cursor, or it has none.
        while (next < mine.size() && std::string_view(mine[next].getName()) < view.name) {
            ++next;
        }
        for (std::size_t k = next; k < mine.size() && mine[k].getName() == view.name; ++k) {
            if (!taken[k] && sameHeader(mine[k], view)) {
                candidate = k;
                break;
            }
        }
    }
    if (!candidate) {
        fields = fieldsOf(view);
        lots.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(view.lotCount, 1 << 20)));
    }
}

void FileNowReader::makeAnew() {
    // Its fields and first lots are the candidate's: copied from it, as the
    // views under them may have moved.
    const Drug_description& same = mine[*candidate];
    fields = {.name = same.getName(),
              .composition = same.getComposition(),
              .form = same.getForm(),
              .indications = same.getIndications(),
              .drugAdministration = same.getDrugAdministration(),
              .contraindication = same.getContraindication(),
              .laboratory = same.getLaboratory(),
              .autorisationNumber = same.getAutorisationNumber(),
              .firstAutorisation = same.getFirstAutorisation(),
              .renewAutorisation = same.getRenewAutorisation()};
    lots.assign(same.getLots().begin(),
                same.getLots().begin() + static_cast<std::ptrdiff_t>(lotsMatched));
    candidate.reset();
}

void FileNowReader::lot(const LotView& view) {
    if (candidate) {
        const std::vector<Drug>& same = mine[*candidate].getLots();
        if (lotsMatched < same.size() && sameLot(same[lotsMatched], view)) {
            ++lotsMatched;
            return;
        }
        makeAnew();
    }
    lots.emplace_back(std::string(view.name), std::string(view.id),
                      std::string(view.manufactureDate), std::string(view.expirationDate),
                      view.lotSize);
}

void FileNowReader::descriptionEnded() {
    if (candidate && lotsMatched != mine[*candidate].getLots().size()) {
        makeAnew();
    }
    if (candidate) {
        taken[*candidate] = true;
        pieces.push_back({.mine = candidate, .made = std::nullopt});
        return;
    }
    pieces.push_back(
        {.mine = std::nullopt, .made = Drug_description(std::move(fields), std::move(lots))});
    lots = {};
}

std::vector<Drug_description> FileNowReader::build(std::vector<Drug_description>& run) {
    std::vector<Drug_description> catalogue;
    catalogue.reserve(pieces.size());
    for (Piece& piece : pieces) {
        catalogue.push_back(piece.mine ? std::move(run[*piece.mine]) : std::move(*piece.made));
    }
    pieces.clear();
    return catalogue;
}
