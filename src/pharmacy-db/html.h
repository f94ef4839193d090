#pragma once

// The pieces report --html writes its page with: texts escaped as HTML text,
// small templates filled with texts and markup, and the tables of the
// listings' rows, each cut after its first rows.

#include "output.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// Appends `text` as HTML text, in an element or in a quoted attribute: &, <,
// >, " and ' as character references; bytes that are not UTF-8, and control
// characters but tab and line feed, as U+FFFD, which is what a browser shows
// for an invalid byte. Nothing of the text can then be read as markup.
void appendHtmlText(std::string& html, std::string_view text);
std::string htmlText(std::string_view text);

// A date as the page writes it, as the file does: yyyy/mm/dd.
std::string slashedDate(std::chrono::year_month_day date);

// Markup made here, put in a template as it is.
struct Markup {
    std::string_view html;
};
// A template's place and what goes there: a text (escaped), markup, or a number.
struct Slot {
    std::string_view name;
    std::variant<std::string_view, Markup, std::int64_t> value;
};
// Appends `pattern` with each {{name}} replaced by its slot's value. A name
// that no slot gives, or a {{ never closed, is the program's own mistake:
// it throws std::logic_error.
void fillTemplate(std::string& html, std::string_view pattern, std::initializer_list<Slot> slots);

// A cell as the page shows it: a text escaped, a number in decimal, nothing
// for an empty cell; a list's texts joined with ", ".
void appendCell(std::string& html, const Cell& cell);

// The rows a list shows at most: a large pharmacy's page stays a few pages long.
inline constexpr std::size_t rowsShown = 50;

// A table of the rows handed on, in the order they come: the first `shown`
// written as they come (their texts need not outlive the call), the others
// only counted. finish() closes it, with "and N more" after it when rows
// were left out; a list of no row is one line saying `none`.
class HtmlTable {
public:
    explicit HtmlTable(std::span<const std::string_view> columnNames,
                       std::size_t shown = rowsShown);
    // Whether the next row is shown: only then are its cells needed.
    bool showsNext() const { return count < shown; }
    // The next row: written when shown, else counted.
    void row(std::span<const Cell> cells);
    void skip() { ++count; }
    std::size_t rows() const { return count; }
    std::string finish(std::string_view none) const;

private:
    std::vector<std::string_view> names;
    std::vector<bool> numeric; // of the columns where a shown row has a number
    std::string body;
    std::size_t shown;
    std::size_t count = 0;
};

// Hands each row's cells, as `columns` take them, to a table.
template <class Row> class HtmlRows : public RowConsumer<Row> {
public:
    explicit HtmlRows(std::span<const Column<Row>> columns, std::size_t shown = rowsShown)
        : columns(columns), names(namesOf(columns)), table(names, shown), cells(columns.size()) {}
    void row(const Row& row) override {
        if (!table.showsNext()) {
            table.skip();
            return;
        }
        std::ranges::transform(columns, cells.begin(),
                               [&row](const Column<Row>& column) { return column.cell(row); });
        table.row(cells);
    }
    // For rows made only to be shown: whether the next is, else it is counted.
    bool showsNext() const { return table.showsNext(); }
    void skip() { table.skip(); }
    std::size_t rows() const { return table.rows(); }
    std::string finish(std::string_view none) const { return table.finish(none); }

private:
    static std::vector<std::string_view> namesOf(std::span<const Column<Row>> columns) {
        std::vector<std::string_view> made(columns.size());
        std::ranges::transform(columns, made.begin(), &Column<Row>::name);
        return made;
    }

    std::span<const Column<Row>> columns;
    std::vector<std::string_view> names;
    HtmlTable table;
    std::vector<Cell> cells;
};
