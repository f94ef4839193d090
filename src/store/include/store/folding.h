#pragma once

// Texts compared as a pharmacist reads them: without letter case or accents,
// so that "Ibuprofène", "IBUPROFENE" and "ibuprofene" are one name, "Straße"
// is "strasse" and "Œstrogel" is "oestrogel". ICU does the folding: full case
// folding with compatibility decomposition (NFKC_Casefold, decomposed), the
// nonspacing marks removed, then ICU's Latin-ASCII for the Latin letters that
// have no decomposition (œ, æ, ø, ł, ...). An ASCII text is folded without ICU.
//
// The micro sign µ folds to the Greek small letter mu μ, as typing μ does
// (case folding maps µ to μ; Latin-ASCII leaves both as they are). İ folds to
// i. Bytes that are not UTF-8 fold to themselves, byte for byte, and the
// valid text around them is folded as usual.
//
// Every function here is safe to call from several threads at once.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Makes ICU's parts of the folding ready (its data opened, Latin-ASCII's
// rules compiled: some milliseconds), so that a thread of its own can take
// that start-up off the path of a pass that is about to fold.
void prepareFolding();

// `text` folded for comparison.
std::string foldText(std::string_view text);
// The same, appended to `folded`: many texts into one buffer.
void appendFolded(std::string_view text, std::string& folded);

// The length of the longest beginning of `text`, at most `bytes` long, that
// is made of whole characters of well-formed UTF-8: where a text can be cut
// without splitting a character (it stops before bytes that are not UTF-8).
std::size_t wholeCharactersWithin(std::string_view text, std::size_t bytes);

// The words of a folded text, in order, as views into it. A word is a run of
// letters and digits (and of the marks that belong to letters, and of bytes
// that are not UTF-8); anything else, a blank, a hyphen, a comma, a slash,
// separates words.
std::vector<std::string_view> wordsOf(std::string_view folded);

// The folded words of one or more texts (a description's name, the elements
// of its composition, its laboratory and its form), folded once and then
// matched against many queries.
class FoldedWords {
public:
    FoldedWords() = default;
    explicit FoldedWords(std::string_view text) { add(text); }

    // Folds `text` and adds its words after those already there.
    void add(std::string_view text);

    // Whether one of the words begins with `foldedWord`, a folded word.
    bool hasWordBeginningWith(std::string_view foldedWord) const;
    // The words in the order they were added, repeats included.
    std::vector<std::string_view> words() const;
    bool empty() const { return joined.empty(); }

private:
    friend class WordQuery;
    // Each word after a zero byte, which no word holds: a word that begins
    // with w is where "\0w" is found.
    std::string joined;
};

// The words of a query, folded, each of which must begin a word of a text:
// "clav amox" matches "Amoxicilline/Acide clavulanique", "cilline" does not
// match "Amoxicilline". A query without words matches every text.
class WordQuery {
public:
    explicit WordQuery(std::string_view query);

    // Its folded words, in the order of the query, repeats included.
    std::vector<std::string_view> words() const;
    bool matches(const FoldedWords& text) const;
    // Folds and splits `text` first: for a text matched once.
    bool matches(std::string_view text) const { return matches(FoldedWords(text)); }

private:
    // Each folded word after a zero byte, as FoldedWords finds it.
    std::vector<std::string> needles;
};
