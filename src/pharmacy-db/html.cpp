#include "html.h"

#include "text.h"

#include <array>
#include <cstdio>
#include <stdexcept>
#include <type_traits>

namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD"; // U+FFFD

// A code point a page should not show as it is: C0 controls but tab and
// line feed, DEL, and C1 controls (U+0080 to U+009F, 0xC2 0x80-0x9F).
bool hiddenControl(std::string_view text, std::size_t at, std::size_t length) {
    const auto lead = static_cast<unsigned char>(text[at]);
    if (length == 1) {
        return (lead < 0x20 && lead != '\t' && lead != '\n') || lead == 0x7F;
    }
    return length == 2 && lead == 0xC2 && static_cast<unsigned char>(text[at + 1]) < 0xA0;
}

} // namespace

void appendHtmlText(std::string& html, std::string_view text) {
    std::size_t plain = 0; // the start of the bytes not yet appended, which need nothing
    const auto flush = [&](std::size_t upTo) { html.append(text.substr(plain, upTo - plain)); };
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = utf8SequenceAt(text, at);
        std::string_view instead;
        switch (text[at]) {
        case '&':
            instead = "&amp;";
            break;
        case '<':
            instead = "&lt;";
            break;
        case '>':
            instead = "&gt;";
            break;
        case '"':
            instead = "&quot;";
            break;
        case '\'':
            instead = "&#39;";
            break;
        default:
            if (length == 0 || hiddenControl(text, at, length)) {
                instead = replacement;
            }
        }
        if (instead.empty()) {
            at += length;
            continue;
        }
        flush(at);
        html.append(instead);
        at += length == 0 ? 1 : length;
        plain = at;
    }
    flush(text.size());
}

std::string htmlText(std::string_view text) {
    std::string html;
    appendHtmlText(html, text);
    return html;
}

std::string slashedDate(std::chrono::year_month_day date) {
    std::array<char, 16> text{};
    std::snprintf(text.data(), text.size(), "%04d/%02u/%02u", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
    return text.data();
}

void fillTemplate(std::string& html, std::string_view pattern, std::initializer_list<Slot> slots) {
    while (!pattern.empty()) {
        const std::size_t open = pattern.find("{{");
        html.append(pattern.substr(0, open));
        if (open == std::string_view::npos) {
            return;
        }
        const std::size_t close = pattern.find("}}", open + 2);
        if (close == std::string_view::npos) {
            throw std::logic_error("a template's {{ is never closed");
        }
        const std::string_view name = pattern.substr(open + 2, close - open - 2);
        const Slot* slot = nullptr;
        for (const Slot& each : slots) {
            if (each.name == name) {
                slot = &each;
            }
        }
        if (slot == nullptr) {
            throw std::logic_error("no value for the template's {{" + std::string(name) + "}}");
        }
        std::visit(
            [&html](const auto& value) {
                using Value = std::decay_t<decltype(value)>;
                if constexpr (std::is_same_v<Value, Markup>) {
                    html.append(value.html);
                } else if constexpr (std::is_same_v<Value, std::int64_t>) {
                    html.append(std::to_string(value));
                } else {
                    appendHtmlText(html, value);
                }
            },
            slot->value);
        pattern.remove_prefix(close + 2);
    }
}

namespace {

// Each kind of cell as the page writes it: a kind added to Cell fails to
// compile here until the page knows how to show it.
struct CellWriter {
    std::string& html;
    void operator()(std::monostate) const {}
    void operator()(std::string_view text) const { appendHtmlText(html, text); }
    void operator()(std::int64_t value) const { html += std::to_string(value); }
    void operator()(const Fraction* value) const { html += value->twoDecimals(); }
    void operator()(const std::vector<std::string>* items) const {
        for (const std::string& item : *items) {
            html += &item == items->data() ? "" : ", ";
            appendHtmlText(html, item);
        }
    }
    void operator()(const std::vector<tComposition>* elements) const {
        for (const tComposition& element : *elements) {
            html += &element == elements->data() ? "" : ", ";
            appendHtmlText(html, element.name);
            html += ' ' + std::to_string(element.quantity);
        }
    }
};

} // namespace

void appendCell(std::string& html, const Cell& cell) {
    std::visit(CellWriter{html}, cell);
}

HtmlTable::HtmlTable(std::span<const std::string_view> columnNames, std::size_t shown)
    : names(columnNames.begin(), columnNames.end()), numeric(columnNames.size(), false),
      shown(shown) {}

void HtmlTable::row(std::span<const Cell> cells) {
    if (count++ >= shown) {
        return;
    }
    body += "<tr>";
    for (std::size_t c = 0; c < cells.size(); ++c) {
        // Numbers line up on the right, as in the terminal's table.
        const bool number = isNumber(cells[c]);
        numeric[c] = numeric[c] || number;
        body += number ? "<td class=\"number\">" : "<td>";
        appendCell(body, cells[c]);
        body += "</td>";
    }
    body += "</tr>\n";
}

std::string HtmlTable::finish(std::string_view none) const {
    std::string html;
    if (count == 0) {
        fillTemplate(html, "<p class=\"none\">{{none}}</p>\n", {{"none", none}});
        return html;
    }
    html = "<table>\n<thead><tr>";
    for (std::size_t c = 0; c < names.size(); ++c) {
        // The columns' names as the CSV header gives them, read as words.
        std::string words(names[c]);
        std::ranges::replace(words, '_', ' ');
        fillTemplate(html, numeric[c] ? "<th class=\"number\">{{name}}</th>" : "<th>{{name}}</th>",
                     {{"name", std::string_view(words)}});
    }
    html += "</tr></thead>\n<tbody>\n" + body + "</tbody>\n</table>\n";
    if (count > shown) {
        fillTemplate(html, "<p class=\"more\">and {{more}} more</p>\n",
                     {{"more", static_cast<std::int64_t>(count - shown)}});
    }
    return html;
}
