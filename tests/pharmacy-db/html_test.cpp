// The page's pieces: texts escaped as HTML text, templates filled, and the
// tables that show a list's first rows and say how many more there are.
#include "html.h"

#include <gtest/gtest.h>

#include <array>
#include <stdexcept>
#include <string>

namespace {

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

const std::string fffd = "\xEF\xBF\xBD";

} // namespace

TEST(HtmlText, EscapesMarkupAndReplacesWhatIsNoText) {
    const struct {
        std::string text;
        std::string html;
    } cases[] = {
        {"Aspirin 500 mg", "Aspirin 500 mg"},
        {"<script>alert(\"x\")</script>", "&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt;"},
        {"Tom & Jerry's", "Tom &amp; Jerry&#39;s"},
        {"&amp;", "&amp;amp;"},
        {"Parac\xC3\xA9tamol \xE2\x82\xAC", "Parac\xC3\xA9tamol \xE2\x82\xAC"},
        {"a\tb\nc", "a\tb\nc"},
        {"bad \xFF byte", "bad " + fffd + " byte"},
        {"cut \xE2\x82", "cut " + fffd + fffd},
        {std::string("nul \0 bell \x07 del \x7F", 18),
         "nul " + fffd + " bell " + fffd + " del " + fffd},
        {"c1 \xC2\x85 nbsp \xC2\xA0", "c1 " + fffd + " nbsp \xC2\xA0"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(htmlText(c.text), c.html);
    }
}

TEST(HtmlTemplate, EscapesTextsKeepsMarkupAndRefusesAPlaceWithoutValue) {
    std::string html = "<p>";
    fillTemplate(html, "{{name}} has <b>{{boxes}}</b> boxes{{note}}; {{name}} again",
                 {{"name", std::string_view("A<b>&")},
                  {"boxes", std::int64_t{-12}},
                  {"note", Markup{"<br>"}}});
    EXPECT_EQ(html, "<p>A&lt;b&gt;&amp; has <b>-12</b> boxes<br>; A&lt;b&gt;&amp; again");

    std::string unused;
    EXPECT_THROW(fillTemplate(unused, "<p>{{missing}}</p>", {{"name", Markup{""}}}),
                 std::logic_error);
    EXPECT_THROW(fillTemplate(unused, "<p>{{name</p>", {{"name", Markup{""}}}), std::logic_error);
}

TEST(HtmlTable, ShowsTheFirstFiftyRowsThenSaysHowManyMore) {
    const std::array<std::string_view, 2> names{"drug", "days_left"};
    const struct {
        std::size_t rows;
        std::size_t shown;
        std::string more;
    } cases[] = {
        {1, 1, ""},
        {49, 49, ""},
        {50, 50, ""},
        {51, 50, "<p class=\"more\">and 1 more</p>\n"},
        {1234, 50, "<p class=\"more\">and 1184 more</p>\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rows);
        HtmlTable table(names);
        for (std::size_t k = 0; k < c.rows; ++k) {
            const std::string name = "Drug " + std::to_string(k);
            const std::array<Cell, 2> cells{std::string_view(name), static_cast<std::int64_t>(k)};
            table.row(cells);
        }
        const std::string html = table.finish("nothing");
        EXPECT_EQ(table.rows(), c.rows);
        EXPECT_EQ(occurrences(html, "<tr>"), c.shown + 1); // and the header's
        EXPECT_NE(html.find("<td>Drug " + std::to_string(c.shown - 1) + "</td>"),
                  std::string::npos);
        EXPECT_EQ(html.find("<td>Drug " + std::to_string(c.shown) + "</td>"), std::string::npos);
        EXPECT_NE(html.find("<th class=\"number\">days left</th>"), std::string::npos);
        const std::string tail = html.substr(html.find("</table>\n") + 9);
        EXPECT_EQ(tail, c.more);
    }
}

TEST(HtmlTable, ANumberIsAlignedAndAnEmptyListSaysSo) {
    const std::array<std::string_view, 3> names{"drug", "boxes", "left"};
    HtmlTable table(names);
    const std::array<Cell, 3> cells{std::string_view("\"Q\" & <A>"), std::int64_t{7}, Cell()};
    table.row(cells);
    EXPECT_EQ(table.finish("none"),
              "<table>\n<thead><tr><th>drug</th><th class=\"number\">boxes</th>"
              "<th>left</th></tr></thead>\n"
              "<tbody>\n<tr><td>&quot;Q&quot; &amp; &lt;A&gt;</td><td class=\"number\">7</td>"
              "<td></td></tr>\n</tbody>\n</table>\n");
    const HtmlTable empty(names);
    EXPECT_EQ(empty.finish("No lot <expires>."), "<p class=\"none\">No lot &lt;expires&gt;.</p>\n");
}

TEST(HtmlRows, TakesOnlyTheShownRowsCellsFromTheColumns) {
    struct Row {
        std::string name;
        int* asked;
    };
    static constexpr std::array<Column<Row>, 1> columns{{
        {"name",
         [](const Row& r) -> Cell {
             ++*r.asked;
             return std::string_view(r.name);
         }},
    }};
    int asked = 0;
    HtmlRows<Row> rows(columns, 3);
    for (int k = 0; k < 10; ++k) {
        rows.row({"<" + std::to_string(k) + ">", &asked});
    }
    EXPECT_EQ(asked, 3);
    EXPECT_EQ(rows.rows(), 10U);
    const std::string html = rows.finish("");
    EXPECT_NE(html.find("<td>&lt;2&gt;</td>"), std::string::npos);
    EXPECT_NE(html.find("and 7 more"), std::string::npos);
}
