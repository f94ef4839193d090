#pragma once

// Tab completion of an answer typed at a terminal: the texts that a prompt
// offers, and what Tab makes of the text typed. The menu's operations name
// the texts of each prompt that asks for an existing one; the line editor
// asks for them while it reads that prompt's answer, and knows nothing else.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class Catalogue;
class Drug_description;

// The texts Tab completes to at one prompt, listed when the first Tab of a
// reading needs them; they must stay as they are until the reading ends.
// An empty source offers nothing: Tab rings the bell.
using CompletionSource = std::function<std::vector<std::string_view>()>;

// The catalogue's drug names.
CompletionSource drugNamesOf(const Catalogue& catalogue);
// The names of the catalogue's laboratories.
CompletionSource laboratoryNamesOf(const Catalogue& catalogue);
// The ids of the lots of one description; none without one.
CompletionSource lotIdsOf(const Drug_description* description);

// What one Tab found for the text typed before the cursor.
struct Completion {
    // The texts whose folded form begins with the folded text typed (blanks
    // before it aside), in the order of their folded forms, each once.
    std::vector<std::string_view> candidates;
    // What replaces the text typed (after its leading blanks): the longest
    // beginning that the candidates share, in whole characters, when it is
    // longer, folded, than the text typed; the one candidate whole when its
    // bytes differ from the text typed ("ibuprofene" for "Ibuprofène");
    // nothing otherwise.
    std::optional<std::string> replacement;
};

// The texts of one prompt, folded once for every Tab of a reading.
class CompletionCandidates {
public:
    explicit CompletionCandidates(const std::vector<std::string_view>& texts);

    Completion complete(std::string_view typed) const;

private:
    struct Candidate {
        std::string folded;
        std::string_view exact;
    };
    // By folded form, then by bytes; each text once.
    std::vector<Candidate> sorted;
};

// What Tab offers during one reading, for as long as it lives; the reading
// of an answer sets it up around its wait for the line.
class CompletionOffered {
public:
    explicit CompletionOffered(const CompletionSource& source);
    CompletionOffered(const CompletionOffered&) = delete;
    CompletionOffered& operator=(const CompletionOffered&) = delete;
    ~CompletionOffered();

private:
    friend std::optional<Completion> completeTyped(std::string_view typed);

    const CompletionSource& source;
    CompletionOffered* outer;
    // Made at the first Tab.
    std::optional<CompletionCandidates> candidates;
};

// What Tab makes of `typed`, the text before the cursor, at the reading under
// way; nothing when that reading offers no completion.
std::optional<Completion> completeTyped(std::string_view typed);
