#include "tab_completion.h"

#include "completion.h"
#include "console_readings.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>

namespace {

// The text in the editing locale's bytes, as the editor hands a line on.
std::string narrow(std::wstring_view wide) {
    std::string text;
    std::mbstate_t state{};
    char bytes[MB_LEN_MAX];
    for (const wchar_t c : wide) {
        const std::size_t length = std::wcrtomb(bytes, c, &state);
        if (length != static_cast<std::size_t>(-1)) {
            text.append(bytes, length);
        }
    }
    return text;
}

// Whether the editor can take `text` in: every byte decodes in the locale.
bool decodes(const std::string& text) {
    std::mbstate_t state{};
    const char* source = text.c_str();
    return std::mbsrtowcs(nullptr, &source, 0, &state) != static_cast<std::size_t>(-1);
}

bool isWideClassicSpace(wchar_t c) {
    return c >= 0 && c < 0x80 && isClassicSpace(static_cast<char>(c));
}

} // namespace

unsigned char TabCompletion::pressed(EditLine* editor, int) {
    void* data = nullptr;
    if (::el_get(editor, EL_CLIENTDATA, &data) != 0 || data == nullptr) {
        return CC_ERROR;
    }
    return static_cast<TabCompletion*>(data)->complete(editor);
}

unsigned char TabCompletion::complete(EditLine* editor) {
    const std::uint64_t thisTab = keys;
    const bool afterUnchangedTab = unchangedTab != 0 && unchangedTab + 1 == thisTab;
    unchangedTab = thisTab;
    const LineInfoW* line = ::el_wline(editor);
    const std::wstring_view beforeCursor(line->buffer,
                                         static_cast<std::size_t>(line->cursor - line->buffer));
    const std::optional<Completion> found = completeTyped(narrow(beforeCursor));
    if (!found || found->candidates.empty()) {
        return CC_ERROR;
    }
    if (found->replacement && decodes(*found->replacement)) {
        const auto typed = std::ranges::find_if_not(beforeCursor, isWideClassicSpace);
        ::el_deletestr(editor, static_cast<int>(beforeCursor.end() - typed));
        if (::el_insertstr(editor, found->replacement->c_str()) == 0) {
            unchangedTab = 0;
        }
        return CC_REFRESH;
    }
    if (!afterUnchangedTab) {
        return CC_ERROR;
    }
    list(editor, found->candidates);
    // A further Tab lists them again.
    unchangedTab = keys;
    return CC_REDISPLAY;
}

void TabCompletion::list(EditLine* editor, const std::vector<std::string_view>& candidates) {
    FILE* echo = nullptr;
    if (::el_get(editor, EL_GETFP, 1, &echo) != 0 || echo == nullptr) {
        return;
    }
    // The terminal turns each line break into a carriage return and a line
    // break while the editor reads.
    std::fputs("\n", echo);
    if (candidates.size() > askedAbove) {
        std::fprintf(echo, "Display all %zu names? (y or n)", candidates.size());
        std::fflush(echo);
        wchar_t answer = 0;
        const bool yes = ::el_wgetc(editor, &answer) == 1 && (answer == L'y' || answer == L'Y');
        std::fputs("\n", echo);
        if (!yes) {
            std::fflush(echo);
            return;
        }
    }
    for (const std::string_view candidate : candidates) {
        std::fwrite(candidate.data(), 1, candidate.size(), echo);
        std::fputs("\n", echo);
    }
    std::fflush(echo);
}
