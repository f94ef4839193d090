#include "store/folding.h"

#include "folding_through_icu.h"

#include <unicode/normalizer2.h>
#include <unicode/translit.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <memory>
#include <mutex>

namespace {

bool isAscii(std::string_view text) {
    // No early exit: the loop vectorises, and most texts are ASCII throughout.
    unsigned char high = 0;
    for (const char c : text) {
        high |= static_cast<unsigned char>(c);
    }
    return high < 0x80;
}

char asciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// NFKC_Casefold in its decomposed form: full case folding (ß to ss, İ to i
// and a combining dot), compatibility forms (ligatures, full-width letters,
// the micro sign), and each accented letter as its base and its marks. ICU
// makes one for the process, which any thread may use; null only when ICU's
// data is missing.
const icu::Normalizer2* caseFoldedDecomposition() {
    static const icu::Normalizer2* const normalizer = [] {
        UErrorCode status = U_ZERO_ERROR;
        const icu::Normalizer2* instance =
            icu::Normalizer2::getInstance(nullptr, "nfkc_cf", UNORM2_DECOMPOSE, status);
        return U_SUCCESS(status) ? instance : nullptr;
    }();
    return normalizer;
}

// ICU's Latin-ASCII, for what the decomposition leaves (œ, æ, ø, ł, þ, ...).
// Compiling its rules takes some milliseconds, so it is made once. Null when
// ICU cannot make it.
const std::unique_ptr<const icu::Transliterator>& latinToAsciiPrototype() {
    static const std::unique_ptr<const icu::Transliterator> prototype = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<const icu::Transliterator> made(
            icu::Transliterator::createInstance("Latin-ASCII", UTRANS_FORWARD, status));
        return U_SUCCESS(status) ? std::move(made) : nullptr;
    }();
    return prototype;
}

// A transliterator is not for several threads at once: each thread uses a
// clone of its own.
icu::Transliterator* latinToAscii() {
    static std::mutex cloning;
    thread_local const std::unique_ptr<icu::Transliterator> own =
        []() -> std::unique_ptr<icu::Transliterator> {
        const std::unique_ptr<const icu::Transliterator>& prototype = latinToAsciiPrototype();
        if (prototype == nullptr) {
            return nullptr;
        }
        const std::lock_guard lock(cloning);
        return std::unique_ptr<icu::Transliterator>(prototype->clone());
    }();
    return own.get();
}

// Folds well-formed UTF-8 that is not all ASCII.
void appendFoldedUnicode(std::string_view text, std::string& folded) {
    if (text.empty()) {
        return;
    }
    const icu::Normalizer2* normalizer = caseFoldedDecomposition();
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString decomposed;
    if (normalizer != nullptr) {
        decomposed =
            normalizer->normalize(icu::UnicodeString::fromUTF8(icu::StringPiece(
                                      text.data(), static_cast<std::int32_t>(text.size()))),
                                  status);
    }
    if (normalizer == nullptr || U_FAILURE(status)) {
        std::ranges::transform(text, std::back_inserter(folded), asciiLower);
        return;
    }
    icu::UnicodeString kept;
    bool beyondAscii = false;
    for (std::int32_t i = 0; i < decomposed.length();) {
        const UChar32 c = decomposed.char32At(i);
        i += U16_LENGTH(c);
        if (u_charType(c) != U_NON_SPACING_MARK) {
            kept.append(c);
            beyondAscii = beyondAscii || c >= 0x80;
        }
    }
    if (beyondAscii) {
        if (icu::Transliterator* transliterator = latinToAscii()) {
            transliterator->transliterate(kept);
        }
    }
    kept.toUTF8String(folded);
}

// The folds of the Latin letters from U+00C0 to U+024F, each computed once
// through ICU: a text whose letters beyond ASCII are all among them (most
// accented names) folds letter by letter, several times faster than through
// ICU's strings. Empty where a letter's fold is not plain ASCII; such a
// letter, and anything else beyond ASCII, sends the text through ICU whole.
constexpr char32_t firstLatinFold = 0xC0;
constexpr char32_t endOfLatinFolds = 0x250;
using LatinFolds = std::array<std::string, endOfLatinFolds - firstLatinFold>;

const LatinFolds& latinFolds() {
    static const LatinFolds folds = [] {
        LatinFolds made;
        for (char32_t c = firstLatinFold; c < endOfLatinFolds; ++c) {
            std::string letter;
            icu::UnicodeString(static_cast<UChar32>(c)).toUTF8String(letter);
            std::string folded;
            appendFoldedUnicode(letter, folded);
            if (isAscii(folded)) {
                made[c - firstLatinFold] = std::move(folded);
            }
        }
        return made;
    }();
    return folds;
}

// Folds `text` by ASCII and the Latin folds alone; false, with `folded` as
// it was, where a character is neither.
bool appendFoldedLatin(std::string_view text, std::string& folded) {
    const std::size_t before = folded.size();
    const LatinFolds& folds = latinFolds();
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            folded += asciiLower(text[i]);
            continue;
        }
        // Two bytes of UTF-8 hold U+0080 to U+07FF: 110xxxxx 10xxxxxx.
        const auto next =
            i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : std::uint8_t{0};
        const char32_t c = (byte & 0xE0) == 0xC0 && (next & 0xC0) == 0x80
                               ? static_cast<char32_t>((byte & 0x1F) << 6 | (next & 0x3F))
                               : 0;
        if (c < firstLatinFold || c >= endOfLatinFolds || folds[c - firstLatinFold].empty()) {
            folded.resize(before);
            return false;
        }
        folded += folds[c - firstLatinFold];
        ++i;
    }
    return true;
}

// Whether the code point at `text[i]` is part of a word; `i` goes past it.
bool nextIsWordPart(std::string_view text, std::size_t& i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
        ++i;
        return (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
               (byte >= 'A' && byte <= 'Z');
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    auto at = static_cast<std::int32_t>(i);
    UChar32 c = 0;
    U8_NEXT(bytes, at, length, c);
    i = static_cast<std::size_t>(at);
    // Bytes that are not UTF-8 are no separator anyone typed.
    return c < 0 || u_isalnum(c) || (U_GET_GC_MASK(c) & U_GC_M_MASK) != 0;
}

template <class Visit> void forEachWord(std::string_view folded, Visit visit) {
    std::size_t wordStart = 0;
    bool inWord = false;
    for (std::size_t i = 0; i < folded.size();) {
        const std::size_t at = i;
        const bool wordPart = nextIsWordPart(folded, i);
        if (wordPart && !inWord) {
            wordStart = at;
        } else if (!wordPart && inWord) {
            visit(folded.substr(wordStart, at - wordStart));
        }
        inWord = wordPart;
    }
    if (inWord) {
        visit(folded.substr(wordStart));
    }
}

} // namespace

void prepareFolding() {
    caseFoldedDecomposition();
    latinToAsciiPrototype();
    latinFolds();
}

void appendFolded(std::string_view text, std::string& folded) {
    if (isAscii(text)) {
        std::ranges::transform(text, std::back_inserter(folded), asciiLower);
        return;
    }
    if (appendFoldedLatin(text, folded)) {
        return;
    }
    appendFoldedThroughIcu(text, folded);
}

void appendFoldedThroughIcu(std::string_view text, std::string& folded) {
    // Well-formed runs are folded; each ill-formed sequence is kept as it is.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t runStart = 0;
    for (std::int32_t i = 0; i < length;) {
        const std::int32_t at = i;
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        if (c < 0) {
            appendFoldedUnicode(text.substr(static_cast<std::size_t>(runStart),
                                            static_cast<std::size_t>(at - runStart)),
                                folded);
            folded.append(
                text.substr(static_cast<std::size_t>(at), static_cast<std::size_t>(i - at)));
            runStart = i;
        }
    }
    appendFoldedUnicode(text.substr(static_cast<std::size_t>(runStart)), folded);
}

std::string foldText(std::string_view text) {
    std::string folded;
    folded.reserve(text.size());
    appendFolded(text, folded);
    return folded;
}

std::size_t wholeCharactersWithin(std::string_view text, std::size_t bytes) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(std::min(text.size(), bytes));
    std::int32_t whole = 0;
    for (std::int32_t i = 0; i < length;) {
        UChar32 c = 0;
        U8_NEXT(data, i, length, c);
        if (c < 0) {
            break;
        }
        whole = i;
    }
    return static_cast<std::size_t>(whole);
}

std::vector<std::string_view> wordsOf(std::string_view folded) {
    std::vector<std::string_view> words;
    forEachWord(folded, [&words](std::string_view word) { words.push_back(word); });
    return words;
}

void FoldedWords::add(std::string_view text) {
    std::string folded;
    appendFolded(text, folded);
    forEachWord(folded, [this](std::string_view word) {
        joined += '\0';
        joined += word;
    });
}

bool FoldedWords::hasWordBeginningWith(std::string_view foldedWord) const {
    std::string needle(1, '\0');
    needle += foldedWord;
    return joined.find(needle) != std::string::npos;
}

std::vector<std::string_view> FoldedWords::words() const {
    std::vector<std::string_view> words;
    const std::string_view all = joined;
    for (std::size_t start = 0; start < all.size();) {
        const std::size_t end = std::min(all.find('\0', start + 1), all.size());
        words.push_back(all.substr(start + 1, end - start - 1));
        start = end;
    }
    return words;
}

WordQuery::WordQuery(std::string_view query) {
    const std::string folded = foldText(query);
    forEachWord(folded, [this](std::string_view word) {
        std::string& needle = needles.emplace_back(1, '\0');
        needle += word;
    });
}

std::vector<std::string_view> WordQuery::words() const {
    std::vector<std::string_view> words;
    words.reserve(needles.size());
    std::ranges::transform(needles, std::back_inserter(words), [](const std::string& needle) {
        return std::string_view(needle).substr(1);
    });
    return words;
}

bool WordQuery::matches(const FoldedWords& text) const {
    return std::ranges::all_of(needles, [&text](const std::string& needle) {
        return text.joined.find(needle) != std::string::npos;
    });
}
