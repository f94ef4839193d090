#include "completion.h"

#include "console_readings.h"
#include "store/catalogue.h"
#include "store/folding.h"

#include <algorithm>
#include <iterator>

CompletionSource drugNamesOf(const Catalogue& catalogue) {
    return [&catalogue] {
        std::vector<std::string_view> names;
        names.reserve(catalogue.getCatalogue().size());
        std::ranges::transform(catalogue.getCatalogue(), std::back_inserter(names),
                               &Drug_description::getName);
        return names;
    };
}

CompletionSource laboratoryNamesOf(const Catalogue& catalogue) {
    return [&catalogue] {
        std::vector<std::string_view> names;
        names.reserve(catalogue.getCatalogue().size());
        std::ranges::transform(catalogue.getCatalogue(), std::back_inserter(names),
                               [](const Drug_description& description) -> std::string_view {
                                   return description.getLaboratory().name;
                               });
        return names;
    };
}

CompletionSource lotIdsOf(const Drug_description* description) {
    return [description] {
        std::vector<std::string_view> ids;
        if (description != nullptr) {
            ids.reserve(description->getLots().size());
            std::ranges::transform(description->getLots(), std::back_inserter(ids), &Drug::getId);
        }
        return ids;
    };
}

CompletionCandidates::CompletionCandidates(const std::vector<std::string_view>& texts) {
    sorted.reserve(texts.size());
    std::ranges::transform(texts, std::back_inserter(sorted), [](std::string_view text) {
        return Candidate{foldText(text), text};
    });
    const auto order = [](const Candidate& candidate) {
        return std::pair<std::string_view, std::string_view>(candidate.folded, candidate.exact);
    };
    std::ranges::sort(sorted, {}, order);
    // Not std::ranges::unique, whose result the fuzz build's clang cannot take.
    sorted.erase(
        std::unique(sorted.begin(), sorted.end(),
                    [](const Candidate& a, const Candidate& b) { return a.exact == b.exact; }),
        sorted.end());
}

Completion CompletionCandidates::complete(std::string_view typed) const {
    typed = std::string_view(std::ranges::find_if_not(typed, isClassicSpace), typed.end());
    const std::string foldedTyped = foldText(typed);
    Completion found;
    // The candidates that begin with the folded text typed lie side by side.
    auto candidate = std::ranges::lower_bound(
        sorted, std::string_view(foldedTyped), {},
        [](const Candidate& each) -> std::string_view { return each.folded; });
    for (; candidate != sorted.end() && candidate->folded.starts_with(foldedTyped); ++candidate) {
        found.candidates.push_back(candidate->exact);
    }
    if (found.candidates.empty()) {
        return found;
    }
    std::string_view common = found.candidates.front();
    for (const std::string_view each : found.candidates) {
        const auto differs = std::ranges::mismatch(common, each).in1;
        common = common.substr(0, static_cast<std::size_t>(differs - common.begin()));
    }
    // A line break put in the line would end the answer there, and the
    // editor takes no zero byte: what follows either is never put in.
    common = common.substr(0, common.find_first_of(std::string_view("\n\0", 2)));
    common = common.substr(0, wholeCharactersWithin(common, common.size()));
    // One candidate, whole, whose bytes differ from the text typed (its case,
    // its accents) is put in as it is, though no longer when folded.
    const bool oneToCorrect = found.candidates.size() == 1 &&
                              common.size() == found.candidates.front().size() && common != typed;
    if (oneToCorrect || foldText(common).size() > foldedTyped.size()) {
        found.replacement = std::string(common);
    }
    return found;
}

namespace {
// The innermost reading's offer: a reading is never entered from two threads.
CompletionOffered* offeredNow = nullptr;
} // namespace

CompletionOffered::CompletionOffered(const CompletionSource& source)
    : source(source), outer(offeredNow) {
    offeredNow = this;
}

CompletionOffered::~CompletionOffered() {
    offeredNow = outer;
}

std::optional<Completion> completeTyped(std::string_view typed) {
    if (offeredNow == nullptr || !offeredNow->source) {
        return std::nullopt;
    }
    if (!offeredNow->candidates) {
        offeredNow->candidates.emplace(offeredNow->source());
    }
    return offeredNow->candidates->complete(typed);
}
