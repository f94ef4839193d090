// What Tab makes of the text typed, over the texts a prompt offers; the line
// editor's side, at a terminal, is in tab_completion_test.cpp.
#include "completion.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::vector<std::string> asStrings(const std::vector<std::string_view>& views) {
    return {views.begin(), views.end()};
}

TEST(CompletionCandidates, OfferWhatBeginsWithTheFoldedTextTyped) {
    const std::vector<std::string_view> names = {
        "Parac\xc3\xa9tamol",
        "Paracetamol Cod\xc3\xa9ine",
        "\xc5\x92strogel",
        "Stra\xc3\x9f"
        "e",
        "Ibuprof\xc3\xa8ne",
        "Ibuprof\xc3\xaane", // ê: è and ê share their first byte
        "IBUPROFENE",
        "ibuprofene",
        "Caf\xe9 noir", // not UTF-8
        "Paracetamol Cod\xc3\xa9ine",
    };
    const CompletionCandidates candidates(names);
    const struct {
        const char* what;
        std::string typed;
        std::vector<std::string> offered;
        std::optional<std::string> replacement;
    } cases[] = {
        {"one match, whose exact name comes", "oes", {"\xc5\x92strogel"}, "\xc5\x92strogel"},
        {"one match, by an accent folded",
         "stra\xc3\x9f",
         {"Stra\xc3\x9f"
          "e"},
         "Stra\xc3\x9f"
         "e"},
        {"several: their common beginning, each listed once",
         "par",
         {"Parac\xc3\xa9tamol", "Paracetamol Cod\xc3\xa9ine"},
         "Parac"},
        {"none", "xyz", {}, std::nullopt},
        {"differing only in case and accents: nothing longer to give",
         "IBUPROFENE",
         {"IBUPROFENE", "Ibuprof\xc3\xa8ne", "Ibuprof\xc3\xaane", "ibuprofene"},
         std::nullopt},
        {"blanks before the text typed are not part of it",
         "  \t\xc5\x93s",
         {"\xc5\x92strogel"},
         "\xc5\x92strogel"},
        // Not longer folded, but one candidate: its exact bytes are put in.
        {"the whole name typed in other letters: its exact name",
         "OESTROGEL",
         {"\xc5\x92strogel"},
         "\xc5\x92strogel"},
        {"bytes that are not UTF-8 are not put in", "caf", {"Caf\xe9 noir"}, std::nullopt},
        {"nothing typed: every text", "", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Completion found = candidates.complete(c.typed);
        if (c.typed.empty()) {
            EXPECT_EQ(found.candidates.size(), names.size() - 1);
        } else {
            EXPECT_EQ(asStrings(found.candidates), c.offered);
        }
        EXPECT_EQ(found.replacement, c.replacement);
    }
}

// One candidate typed whole in other bytes (case, accents, ß, Œ) is put in as
// it is, even when it is shorter; typed exactly, or among several, it is not.
TEST(CompletionCandidates, PutTheOneCandidateInWhenItsBytesDiffer) {
    const struct {
        const char* what;
        std::vector<std::string_view> names;
        std::string typed;
        std::optional<std::string> replacement;
    } cases[] = {
        {"case", {"Ibuprofen", "Aspirine"}, "ibuprofen", "Ibuprofen"},
        {"an accent, precomposed", {"Ibuprof\xc3\xa8ne"}, "ibuprofene", "Ibuprof\xc3\xa8ne"},
        {"an accent typed decomposed",
         {"Ibuprof\xc3\xa8ne"},
         "Ibuprofe\xcc\x80ne",
         "Ibuprof\xc3\xa8ne"},
        {"fewer bytes than typed",
         {"Stra\xc3\x9f"
          "e"},
         "STRASSE",
         "Stra\xc3\x9f"
         "e"},
        {"typed exactly", {"Ibuprofen"}, "Ibuprofen", std::nullopt},
        {"typed exactly after blanks", {"Ibuprofen"}, "  Ibuprofen", std::nullopt},
        {"two that fold alike", {"Ibuprofen", "IBUPROFEN"}, "ibuprofen", std::nullopt},
        {"cut at a line break", {"Para\ncetamol"}, "PARA", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(CompletionCandidates(c.names).complete(c.typed).replacement, c.replacement);
    }
}

// Ibuprofène and Ibuprofêne share "Ibuprof" and the first byte of their next
// characters: only whole characters are given.
TEST(CompletionCandidates, GiveWholeCharactersOfTheCommonBeginning) {
    const CompletionCandidates candidates(
        std::vector<std::string_view>{"Ibuprof\xc3\xa8ne", "Ibuprof\xc3\xaane"});
    const Completion found = candidates.complete("ibu");
    EXPECT_EQ(asStrings(found.candidates),
              (std::vector<std::string>{"Ibuprof\xc3\xa8ne", "Ibuprof\xc3\xaane"}));
    EXPECT_EQ(found.replacement, "Ibuprof");
    EXPECT_EQ(candidates.complete("Ibuprof").replacement, std::nullopt);
}

TEST(CompletionCandidates, GiveWhatCanBeCutOfATextThatIsNotUtf8) {
    const CompletionCandidates candidates(std::vector<std::string_view>{"Caf\xe9 noir"});
    EXPECT_EQ(candidates.complete("c").replacement, "Caf");
}

// A name from elsewhere (pharmacy-db's imports) may hold a line break or a
// zero byte, which would end the answer typed, or the text put in, there.
TEST(CompletionCandidates, GiveNothingPastALineBreakOrAZeroByte) {
    using namespace std::string_view_literals;
    EXPECT_EQ(CompletionCandidates({"Para\ncetamol"sv}).complete("p").replacement, "Para");
    EXPECT_EQ(CompletionCandidates({"Aspi\0rine"sv}).complete("a").replacement, "Aspi");
    EXPECT_EQ(CompletionCandidates({"Aspi\0rine"sv}).complete("aspi").replacement, std::nullopt);
}

// The reading under way offers its source's texts, listed once at its first
// Tab; outside a reading, or at one that offers nothing, Tab finds nothing.
TEST(CompletionOffered, LastsForOneReadingAndListsItsTextsOnce) {
    EXPECT_EQ(completeTyped("a"), std::nullopt);
    int listed = 0;
    const std::vector<std::string_view> names = {"Aspirine", "Amoxicilline"};
    const CompletionSource source = [&] {
        ++listed;
        return names;
    };
    {
        const CompletionOffered reading(source);
        EXPECT_EQ(listed, 0);
        const std::optional<Completion> first = completeTyped("as");
        ASSERT_TRUE(first.has_value());
        EXPECT_EQ(first->replacement, "Aspirine");
        const std::optional<Completion> second = completeTyped("a");
        ASSERT_TRUE(second.has_value());
        EXPECT_EQ(asStrings(second->candidates),
                  (std::vector<std::string>{"Amoxicilline", "Aspirine"}));
        EXPECT_EQ(listed, 1);
        {
            const CompletionSource nothing;
            const CompletionOffered inner(nothing);
            EXPECT_EQ(completeTyped("a"), std::nullopt);
        }
        EXPECT_TRUE(completeTyped("a").has_value());
    }
    EXPECT_EQ(completeTyped("a"), std::nullopt);
}

} // namespace
