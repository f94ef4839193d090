#pragma once

// Descriptions found by words, as a pharmacist looks a drug up without its
// exact name: each folded word of the query must begin a word of the name,
// of a composition element's name, of the laboratory's name or of the form
// (the words may match different fields). And, from the same matching, the
// names offered where an exact name is refused.

#include "store/catalogue.h"
#include "store/codec.h"
#include "store/folding.h"

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// The fields a word is looked for in, in the order it is looked for.
enum class MatchedField { name, composition, laboratory, form };
std::string_view matchedFieldName(MatchedField field);

// A description's fields folded, in the order of MatchedField.
using FoldedFields = std::array<FoldedWords, 4>;

// Matches descriptions against one query. Each field of a description is
// folded once, and only when a word was not found in the fields before it.
class DescriptionMatcher {
public:
    explicit DescriptionMatcher(std::string_view query);

    // A query without words matches nothing here: the callers refuse it.
    bool hasWords() const { return !eachWord.empty(); }
    // The latest field any word needed (for each word, the first field of
    // the order where it matches), or none when a word matches no field.
    std::optional<MatchedField> match(const DescriptionView& drug);
    // The same for fields folded before, for descriptions matched many times.
    std::optional<MatchedField> match(const FoldedFields& fields) const;

private:
    // One query a word, so that each word is looked for field by field.
    std::vector<WordQuery> eachWord;
    FoldedFields folded;
    // Laboratories and forms, which many descriptions share, each folded
    // once for all of them (up to a bound, past which they are folded anew).
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const {
            return std::hash<std::string_view>{}(text);
        }
    };
    static constexpr std::size_t mostShared = 4096;
    std::unordered_map<std::string, FoldedWords, TextHash, std::equal_to<>> shared;
};

// Up to three distinct names, those matched by name first, each group in
// the order offered: the names suggested for a refused name.
class SuggestedNames {
public:
    static constexpr std::size_t most = 3;
    void offer(std::string_view name, MatchedField matched);
    std::vector<std::string> names() const;

private:
    std::vector<std::string> byName;
    std::vector<std::string> byOthers;
};

// The names offered for the words of a refused name: up to three distinct
// names of the descriptions that match them, those matched by name first,
// each group in catalogue order. It visits descriptions as they come, from a
// loaded catalogue, a file, or names alone (offerName).
class SuggestionSearch : public CatalogueVisitor {
public:
    explicit SuggestionSearch(std::string_view words) : matcher(words) {}
    void description(const DescriptionView& drug) override;
    // A name with no other field, as the ledger holds removed drugs.
    void offerName(std::string_view name);

    std::vector<std::string> names() const { return suggested.names(); }

private:
    DescriptionMatcher matcher;
    SuggestedNames suggested;
};

// The names of a catalogue's descriptions suggested for many refused names
// (the rows of a delivery): each description folded once, on the first.
class CatalogueSuggestions {
public:
    explicit CatalogueSuggestions(std::span<const Drug_description> descriptions)
        : descriptions(descriptions) {}
    std::vector<std::string> suggestionsFor(std::string_view words);

private:
    std::span<const Drug_description> descriptions;
    std::vector<FoldedFields> folded;
    bool foldedAll = false;
};

std::vector<std::string> suggestionsFor(std::string_view words, const Catalogue& pharmacy);

// `did you mean "A", "B"?`, each name quoted so that a name holding a comma
// reads back; empty when there is no name.
std::string didYouMean(std::span<const std::string> names);
