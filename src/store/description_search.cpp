#include "store/description_search.h"

#include <algorithm>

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

std::optional<MatchedField> DescriptionMatcher::match(const DescriptionView& drug) {
    if (eachWord.empty()) {
        return std::nullopt;
    }
    // How many fields are folded for this description so far.
    std::size_t ready = 0;
    const auto fold = [&](std::size_t field) {
        FoldedWords words;
        switch (static_cast<MatchedField>(field)) {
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
        folded[field] = std::move(words);
    };
    std::size_t latest = 0;
    for (const WordQuery& word : eachWord) {
        std::size_t field = 0;
        for (; field < folded.size(); ++field) {
            if (field == ready) {
                fold(field);
                ++ready;
            }
            if (word.matches(folded[field])) {
                break;
            }
        }
        if (field == folded.size()) {
            return std::nullopt;
        }
        latest = std::max(latest, field);
    }
    return static_cast<MatchedField>(latest);
}

void SuggestionSearch::description(const DescriptionView& drug) {
    const std::optional<MatchedField> matched = matcher.match(drug);
    if (!matched) {
        return;
    }
    // The names matched otherwise may repeat those matched by name (of
    // descriptions further on, a duplicate name), up to `most` of them.
    const bool byItsName = *matched == MatchedField::name;
    std::vector<std::string>& group = byItsName ? byName : byOthers;
    const std::size_t room = byItsName ? most : 2 * most;
    if (group.size() < room && std::ranges::find(group, drug.name) == group.end()) {
        group.emplace_back(drug.name);
    }
}

void SuggestionSearch::offerName(std::string_view name) {
    DescriptionView drug;
    drug.name = name;
    description(drug);
}

std::vector<std::string> SuggestionSearch::names() const {
    std::vector<std::string> names = byName;
    for (const std::string& name : byOthers) {
        if (names.size() < most && std::ranges::find(names, name) == names.end()) {
            names.push_back(name);
        }
    }
    return names;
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
