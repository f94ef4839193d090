#include "store/folding.h"

#include <unicode/normalizer2.h>
#include <unicode/translit.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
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
// Compiling its rules takes some milliseconds, so it is made once; a
// transliterator is not for several threads at once, so each thread uses a
// clone of its own. Null when ICU cannot make it.
icu::Transliterator* latinToAscii() {
    static const std::unique_ptr<const icu::Transliterator> prototype = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<const icu::Transliterator> made(
            icu::Transliterator::createInstance("Latin-ASCII", UTRANS_FORWARD, status));
        return U_SUCCESS(status) ? std::move(made) : nullptr;
    }();
    static std::mutex cloning;
    thread_local const std::unique_ptr<icu::Transliterator> own =
        []() -> std::unique_ptr<icu::Transliterator> {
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

void appendFolded(std::string_view text, std::string& folded) {
    if (isAscii(text)) {
        std::ranges::transform(text, std::back_inserter(folded), asciiLower);
        return;
    }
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
