#include "store/description_search.h"

#include <algorithm>
#include <tuple>

std::string_view matchedFieldName(MatchedField field) {
    switch (field) {
    case MatchedField::name:
        return "name";
    case MatchedField::composition:
        return "composition";
    case MatchedField::laboratory:
        return "laboratory";
    case MatchedField::form:
        return "form";
    }
    return "";
}

DescriptionMatcher::DescriptionMatcher(std::string_view query) {
    const WordQuery whole(query);
    for (const std::string_view word : whole.words()) {
        eachWord.emplace_back(word);
    }
}

namespace {

// The fields of a description, as visitCatalogue views them.
void addField(FoldedWords& words, const DescriptionView& drug, MatchedField field) {
    switch (field) {
    case MatchedField::name:
        words.add(drug.name);
        break;
    case MatchedField::composition:
        for (const CompositionView& element : drug.composition) {
            words.add(element.name);
        }
        break;
    case MatchedField::laboratory:
        words.add(drug.laboratoryName);
        break;
    case MatchedField::form:
        words.add(drug.form);
        break;
    }
}

// The latest field that a word of `eachWord` needed, asking `fieldAt(k)`
// for the k-th field only when the words before did not all match earlier.
template <class FieldAt>
std::optional<MatchedField> latestField(std::span<const WordQuery> eachWord, FieldAt fieldAt) {
    if (eachWord.empty()) {
        return std::nullopt;
    }
    std::size_t latest = 0;
    for (const WordQuery& word : eachWord) {
        std::size_t field = 0;
        while (field < std::tuple_size_v<FoldedFields> && !word.matches(fieldAt(field))) {
            ++field;
        }
        if (field == std::tuple_size_v<FoldedFields>) {
            return std::nullopt;
        }
        latest = std::max(latest, field);
    }
    return static_cast<MatchedField>(latest);
}

} // namespace

std::optional<MatchedField> DescriptionMatcher::match(const DescriptionView& drug) {
    // The texts kept between descriptions are forgotten here, never while
    // this description's fields point at them.
    if (shared.size() >= mostShared) {
        shared.clear();
    }
    // How many fields are folded for this description so far.
    std::size_t ready = 0;
    std::array<const FoldedWords*, std::tuple_size_v<FoldedFields>> fields{};
    return latestField(eachWord, [&](std::size_t field) -> const FoldedWords& {
        for (; ready <= field; ++ready) {
            const auto kind = static_cast<MatchedField>(ready);
            if (kind == MatchedField::laboratory || kind == MatchedField::form) {
                const std::string_view text =
                    kind == MatchedField::laboratory ? drug.laboratoryName : drug.form;
                auto found = shared.find(text);
                if (found == shared.end()) {
                    found = shared.emplace(std::string(text), FoldedWords(text)).first;
                }
                fields[ready] = &found->second;
            } else {
                FoldedWords words;
                addField(words, drug, kind);
                folded[ready] = std::move(words);
                fields[ready] = &folded[ready];
            }
        }
        return *fields[field];
    });
}

std::optional<MatchedField> DescriptionMatcher::match(const FoldedFields& fields) const {
    return latestField(eachWord,
                       [&](std::size_t field) -> const FoldedWords& { return fields[field]; });
}

void SuggestedNames::offer(std::string_view name, MatchedField matched) {
    // The names matched otherwise may repeat those matched by name (of
    // descriptions further on, a duplicate name), up to `most` of them.
    const bool byItsName = matched == MatchedField::name;
    std::vector<std::string>& group = byItsName ? byName : byOthers;
    const std::size_t room = byItsName ? most : 2 * most;
    if (group.size() < room && std::ranges::find(group, name) == group.end()) {
        group.emplace_back(name);
    }
}

std::vector<std::string> SuggestedNames::names() const {
    std::vector<std::string> names = byName;
    for (const std::string& name : byOthers) {
        if (names.size() < most && std::ranges::find(names, name) == names.end()) {
            names.push_back(name);
        }
    }
    return names;
}

void SuggestionSearch::description(const DescriptionView& drug) {
    if (const std::optional<MatchedField> matched = matcher.match(drug)) {
        suggested.offer(drug.name, *matched);
    }
}

void SuggestionSearch::offerName(std::string_view name) {
    DescriptionView drug;
    drug.name = name;
    description(drug);
}

std::vector<std::string> CatalogueSuggestions::suggestionsFor(std::string_view words) {
    if (!foldedAll) {
        folded.reserve(descriptions.size());
        for (const Drug_description& drug : descriptions) {
            FoldedFields fields;
            const auto field = [&fields](MatchedField kind) -> FoldedWords& {
                return fields[static_cast<std::size_t>(kind)];
            };
            field(MatchedField::name).add(drug.getName());
            for (const tComposition& element : drug.getComposition()) {
                field(MatchedField::composition).add(element.name);
            }
            field(MatchedField::laboratory).add(drug.getLaboratory().name);
            field(MatchedField::form).add(drug.getForm());
            folded.push_back(std::move(fields));
        }
        foldedAll = true;
    }
    const DescriptionMatcher matcher(words);
    SuggestedNames suggested;
    for (std::size_t k = 0; k < folded.size(); ++k) {
        if (const std::optional<MatchedField> matched = matcher.match(folded[k])) {
            suggested.offer(descriptions[k].getName(), *matched);
        }
    }
    return suggested.names();
}

std::vector<std::string> suggestionsFor(std::string_view words, const Catalogue& pharmacy) {
    SuggestionSearch search(words);
    visitCatalogue(pharmacy, search);
    return search.names();
}

std::string didYouMean(std::span<const std::string> names) {
    if (names.empty()) {
        return "";
    }
    std::string line = "did you mean ";
    for (std::size_t k = 0; k < names.size(); ++k) {
        line += (k == 0 ? "\"" : ", \"") + names[k] + '"';
    }
    return line + '?';
}
