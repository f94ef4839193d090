#include "store/folding.h"

#include "folding_through_icu.h"

#include <unicode/unistr.h>

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

// A text's bytes, escaped past ASCII, for a failure's message.
std::string shown(std::string_view text) {
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7f) {
            out += c;
        } else {
            constexpr char digits[] = "0123456789abcdef";
            out += "\\x";
            out += digits[byte >> 4];
            out += digits[byte & 0xf];
        }
    }
    return out;
}

std::vector<std::string> asStrings(const std::vector<std::string_view>& views) {
    return {views.begin(), views.end()};
}

const std::string mu = "\xce\xbc";        // the Greek small letter mu
const std::string microSign = "\xc2\xb5"; // what a keyboard's µ gives

TEST(FoldText, FoldsCaseAndAccentsAsAPharmacistReads) {
    const struct {
        std::string text;
        std::string folded;
    } cases[] = {
        {"Amoxicilline", "amoxicilline"},
        {"AMOXICILLINE 500 MG", "amoxicilline 500 mg"},
        {"Ibuprof\xc3\xa8ne", "ibuprofene"},     // è precomposed
        {"Ibuprofe\xcc\x80ne", "ibuprofene"},    // e and a combining grave accent
        {"IBUPROF\xc3\x88NE", "ibuprofene"},     // È
        {"IBUPROFE\xcc\x80NE", "ibuprofene"},    // E and the accent
        {"Parac\xc3\xa9tamol", "paracetamol"},   // é
        {"\xc5\x92strogel", "oestrogel"},        // Œ
        {"\xc5\x93strog\xc3\xa8l", "oestrogel"}, // œ, è
        {"Stra\xc3\x9f"
         "e",
         "strasse"}, // ß
        {"STRA\xe1\xba\x9e"
         "E",
         "strasse"},                   // the capital sharp s
        {"\xc3\x86thyl", "aethyl"},    // Æ
        {"\xc4\xb0nsulin", "insulin"}, // İ, the capital I with a dot
        {"\xc4\xb1nsulin", "insulin"}, // ı, the dotless i
        {"12 " + microSign + "g", "12 " + mu + "g"},
        {"12 " + mu + "g", "12 " + mu + "g"},
        {"12 \xce\x9cG", "12 " + mu + "g"}, // the capital mu
        {"\xef\xac\x81ltre", "filtre"},     // the ligature fi
        {"Parac\xc3\xa9tamol-Cod\xc3\xa9ine", "paracetamol-codeine"},
        {"", ""},
        {" \t-,/", " \t-,/"},
    };
    for (const auto& c : cases) {
        const std::string folded = foldText(c.text);
        EXPECT_EQ(folded, c.folded) << shown(c.text) << " gave " << shown(folded);
        // Folding again changes nothing.
        EXPECT_EQ(foldText(folded), folded) << shown(c.text);
    }
}

TEST(FoldText, KeepsBytesThatAreNotUtf8AsTheyAre) {
    const struct {
        std::string text;
        std::string folded;
    } cases[] = {
        {"Caf\xe9", "caf\xe9"},         // Latin-1's é
        {"\xff\xfe", "\xff\xfe"},       // never in UTF-8
        {"Ibuprof\xc3", "ibuprof\xc3"}, // cut in the middle of è
        {"\xc3\x89"
         "\x80"
         "CHO",
         "e\x80"
         "cho"}, // É, a lone continuation byte
        {"\xc0\xaf"
         "A",
         "\xc0\xaf"
         "a"}, // an overlong /
        {"\xed\xa0\x80"
         "\xc3\x89",
         "\xed\xa0\x80"
         "e"}, // a surrogate, then É
        {"\xc3\x88\xff\xc3\x88", "e\xff"
                                 "e"}, // È on both sides
        {"E\xff\xcc\x80", "e\xff"},    // the accent after the byte still goes
    };
    for (const auto& c : cases) {
        const std::string folded = foldText(c.text);
        EXPECT_EQ(folded, c.folded) << shown(c.text) << " gave " << shown(folded);
    }
}

// The ASCII text goes another way than the rest: both ways fold ASCII alike.
TEST(FoldText, FoldsAsciiAloneAsWithinAnAccentedText) {
    for (int byte = 0; byte < 0x80; ++byte) {
        const std::string ascii(1, static_cast<char>(byte));
        EXPECT_EQ(foldText("\xc3\xa9" + ascii), "e" + foldText(ascii)) << byte;
    }
}

// Most accented names fold letter by letter without ICU's strings: every
// Latin letter that way folds, beside ASCII and beside its own kind, as ICU
// folds the whole text, and so does a text where such a letter meets one
// that takes ICU's way (a combining mark, a Greek letter, a byte that is
// not UTF-8).
TEST(FoldText, FoldsLatinLettersAsIcuFoldsTheWholeText) {
    const auto throughIcu = [](std::string_view text) {
        std::string folded;
        appendFoldedThroughIcu(text, folded);
        return folded;
    };
    for (UChar32 c = 0xA0; c < 0x300; ++c) {
        std::string letter;
        icu::UnicodeString(c).toUTF8String(letter);
        for (const std::string& text :
             {"Ab" + letter + "z", letter + letter + "-" + letter, letter + "e\xcc\x81",
              "\xce\xa9" + letter, letter + "\xff", "\xc3\xa9" + letter}) {
            EXPECT_EQ(shown(foldText(text)), shown(throughIcu(text))) << "U+" << std::hex << c;
        }
    }
}

TEST(FoldText, AppendsToWhatIsThere) {
    std::string folded = "name:";
    appendFolded("Ibuprof\xc3\xa8ne", folded);
    appendFolded(" 400", folded);
    EXPECT_EQ(folded, "name:ibuprofene 400");
}

// pharmacy-db formats on several threads: each folds as one thread alone does.
TEST(FoldText, GivesTheSameOnSeveralThreadsAtOnce) {
    const std::vector<std::string> texts = {"\xc5\x92strogel \xc3\x86thyl", "Ibuprof\xc3\xa8ne",
                                            "Stra\xc3\x9f"
                                            "e",
                                            "Caf\xe9 cr\xc3\xa8me"};
    std::vector<std::string> alone;
    for (const std::string& text : texts) {
        alone.push_back(foldText(text));
    }
    std::vector<std::vector<std::string>> byThread(4);
    std::vector<std::thread> threads;
    for (std::vector<std::string>& results : byThread) {
        threads.emplace_back([&texts, &results] {
            for (int round = 0; round < 200; ++round) {
                for (const std::string& text : texts) {
                    results.push_back(foldText(text));
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (const std::vector<std::string>& results : byThread) {
        ASSERT_EQ(results.size(), 200 * texts.size());
        for (std::size_t i = 0; i < results.size(); ++i) {
            ASSERT_EQ(results[i], alone[i % texts.size()]) << i;
        }
    }
}

TEST(WholeCharactersWithin, CutsBeforeACharacterThatDoesNotFitWhole) {
    const struct {
        std::string text;
        std::size_t bytes;
        std::size_t whole;
    } cases[] = {
        {"Ibuprof\xc3\xa8ne", 8, 7},   // inside è
        {"Ibuprof\xc3\xa8ne", 9, 9},   // right after it
        {"Ibuprof\xc3\xa8ne", 99, 11}, // past the end: the whole text
        {"\xe2\x82\xac", 2, 0},        // inside the euro sign
        {"ab\xff"
         "cd",
         5, 2},           // a byte that is not UTF-8 stops it
        {"ab\xc3", 3, 2}, // so does a character cut short
        {"", 4, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(wholeCharactersWithin(c.text, c.bytes), c.whole)
            << shown(c.text) << ' ' << c.bytes;
    }
}

TEST(WordsOf, SplitsAFoldedTextAtWhatIsNeitherLetterNorDigit) {
    const struct {
        std::string folded;
        std::vector<std::string> words;
    } cases[] = {
        {"amoxicilline/acide clavulanique", {"amoxicilline", "acide", "clavulanique"}},
        {"paracetamol-codeine 500,30 mg", {"paracetamol", "codeine", "500", "30", "mg"}},
        {"  vitamine  b12. ", {"vitamine", "b12"}},
        {"12 " + mu + "g", {"12", mu + "g"}},
        {"caf\xe9 noir", {"caf\xe9", "noir"}},
        {"\xce\xb1\xce\xbd\xcf\x84\xce\xb9-\xce\xb3\xcf\x81",
         {"\xce\xb1\xce\xbd\xcf\x84\xce\xb9", "\xce\xb3\xcf\x81"}},
        {"-- / --", {}},
        {"", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(asStrings(wordsOf(c.folded)), c.words) << shown(c.folded);
    }
}

TEST(WordQuery, FindsEachWordAtTheBeginningOfAWordOfTheText) {
    const struct {
        std::string text;
        std::string query;
        bool matches;
    } cases[] = {
        {"Amoxicilline", "amox", true},
        {"Amoxicilline", "AMOXICILLINE", true},
        {"Amoxicilline", "cilline", false}, // inside the word
        {"Amoxicilline", "amoxicillines", false},
        {"Amoxicilline/Acide clavulanique", "clav amox", true},
        {"Amoxicilline/Acide clavulanique", "clav ibu", false},
        {"Amoxicilline/Acide clavulanique", "amox/clav", true},
        // Names that share a beginning.
        {"Amoxicilline Acide Clavulanique", "amoxi", true},
        {"Amoxicilline Acide Clavulanique", "amoxi acide", true},
        {"Amoxicilline", "amoxi acide", false},
        // Accents either way, precomposed or not.
        {"Ibuprof\xc3\xa8ne", "ibuprofene", true},
        {"Ibuprofene", "ibuprof\xc3\xa8ne", true},
        {"Ibuprofe\xcc\x80ne", "IBUPROF\xc3\x88NE", true},
        {"Ibuprof\xc3\xa8ne", "ibuprofe\xcc\x80", true},
        {"\xc5\x92strogel", "oestro", true},
        {"Oestrogel", "\xc5\x93s", true},
        {"Stra\xc3\x9f"
         "e",
         "strass", true},
        {"Strasse", "stra\xc3\x9f", true},
        {"Vitamine B12 " + microSign + "g", mu + "g", true},
        {"Vitamine B12 " + mu + "g", microSign, true},
        {"\xc4\xb0nsulin", "insu", true},
        // A hyphen separates words, in the text and in the query.
        {"Parac\xc3\xa9tamol-Cod\xc3\xa9ine", "codeine", true},
        {"Parac\xc3\xa9tamol-Cod\xc3\xa9ine", "paracetamol-codeine", true},
        {"Parac\xc3\xa9tamol-Cod\xc3\xa9ine", "tamol", false},
        // No word in the text, or in the query.
        {"---", "a", false},
        {"", "a", false},
        {"Amoxicilline", "", true},
        {"Amoxicilline", " - ", true},
        // Bytes that are not UTF-8 are matched as they are.
        {"Caf\xe9 cr\xe8me", "caf\xe9", true},
        {"Caf\xe9 cr\xe8me", "cafe", false},
    };
    for (const auto& c : cases) {
        const WordQuery query(c.query);
        EXPECT_EQ(query.matches(c.text), c.matches)
            << '"' << shown(c.text) << "\" by \"" << shown(c.query) << '"';
        EXPECT_EQ(query.matches(FoldedWords(c.text)), c.matches) << shown(c.text);
    }
}

// A description's texts folded once, in one list of words: a query finds its
// words in any of them, never in a word made of two texts end to end.
TEST(FoldedWords, HoldsTheWordsOfSeveralTexts) {
    FoldedWords description("Amoxi");
    description.add("cilline");
    description.add("Laboratoires Biog\xc3\xa2ran");
    description.add("comprim\xc3\xa9");

    EXPECT_EQ(
        asStrings(description.words()),
        (std::vector<std::string>{"amoxi", "cilline", "laboratoires", "biogaran", "comprime"}));
    EXPECT_TRUE(WordQuery("amox biogaran").matches(description));
    EXPECT_TRUE(WordQuery("COMPRIM\xc3\x89 cil").matches(description));
    EXPECT_FALSE(WordQuery("amoxicilline").matches(description));
    EXPECT_FALSE(WordQuery("ilab").matches(description));
    EXPECT_TRUE(description.hasWordBeginningWith("bio"));
    EXPECT_FALSE(description.hasWordBeginningWith("garan"));
    EXPECT_FALSE(description.empty());
    EXPECT_TRUE(FoldedWords("-- , --").empty());
}

TEST(WordQuery, HoldsTheFoldedWordsOfTheQuery) {
    EXPECT_EQ(asStrings(WordQuery("Clav, AMOX  \xc5\x92s clav").words()),
              (std::vector<std::string>{"clav", "amox", "oes", "clav"}));
    EXPECT_TRUE(WordQuery(" ,- ").words().empty());
}

} // namespace
