#include "report_sections.h"

#include "report_columns.h"
#include "stock_chart.h"

namespace {

constexpr std::array<Column<DrugWithoutLots>, 4> withoutLotsColumns{{
    {"drug", [](const DrugWithoutLots& r) -> Cell { return r.drug; }},
    {"form", [](const DrugWithoutLots& r) -> Cell { return r.form; }},
    {"laboratory", [](const DrugWithoutLots& r) -> Cell { return r.laboratory; }},
    {"sold", [](const DrugWithoutLots& r) -> Cell { return r.sold; }},
}};

} // namespace

std::string reportSection(std::string_view id, std::string_view title, std::string_view content) {
    std::string html;
    fillTemplate(html, "<section id=\"{{id}}\">\n<h2>{{title}}</h2>\n{{content}}</section>\n",
                 {{"id", id}, {"title", title}, {"content", Markup{content}}});
    return html;
}

std::string headingSection(const ReportHeading& heading) {
    const std::string today = slashedDate(heading.today);
    const std::string first = slashedDate(std::chrono::year_month_day{heading.windowFirst});
    std::string html;
    fillTemplate(html,
                 "<section id=\"heading\">\n<h1>Pharmacy report of {{today}}</h1>\n"
                 "<dl class=\"heading\">\n"
                 "<dt>Database file</dt><dd>{{file}}</dd>\n"
                 "<dt>Its SHA-256</dt><dd class=\"hash\">{{sha256}}</dd>\n"
                 "<dt>Ledger's head</dt><dd class=\"hash\">{{head}}</dd>\n"
                 "<dt>Date</dt><dd>{{today}}</dd>\n"
                 "<dt>Sales counted</dt><dd>{{first}} to {{today}}</dd>\n"
                 "</dl>\n</section>\n",
                 {{"today", std::string_view(today)},
                  {"file", std::string_view(heading.databaseFile)},
                  {"sha256", std::string_view(heading.fileSha256 ? *heading.fileSha256
                                                                 : "unknown (not readable)")},
                  {"head", std::string_view(heading.ledgerHead)},
                  {"first", std::string_view(first)}});
    return html;
}

ExpirySections::ExpirySections()
    : columns(columnsWithout(expiringColumns(), {"status"})), sections{
                                                                  HtmlRows<ExpiringRow>(columns),
                                                                  HtmlRows<ExpiringRow>(columns),
                                                                  HtmlRows<ExpiringRow>(columns),
                                                                  HtmlRows<ExpiringRow>(columns)} {}

void ExpirySections::row(const ExpiringRow& lot) {
    if (!lot.daysLeft || lot.boxes <= 0 || *lot.daysLeft > daysAhead) {
        return;
    }
    const std::int64_t days = *lot.daysLeft;
    const std::size_t section = days < 0 ? 0 : days <= 30 ? 1 : days <= 60 ? 2 : 3;
    sections[section].row(lot);
}

std::string ExpirySections::html() const {
    constexpr std::array<std::array<std::string_view, 3>, 4> shown{{
        {"expired", "Expired lots still holding boxes", "No expired lot holds boxes."},
        {"expiring-30", "Lots expiring in 0 to 30 days", "No lot holding boxes expires then."},
        {"expiring-60", "Lots expiring in 31 to 60 days", "No lot holding boxes expires then."},
        {"expiring-90", "Lots expiring in 61 to 90 days", "No lot holding boxes expires then."},
    }};
    std::string html;
    for (std::size_t k = 0; k < sections.size(); ++k) {
        html += reportSection(shown[k][0], shown[k][1], sections[k].finish(shown[k][2]));
    }
    return html;
}

DrugsWithoutLots::DrugsWithoutLots(const WindowSales& sales)
    : sales(sales), rows(withoutLotsColumns) {}

void DrugsWithoutLots::description(const DescriptionView& drug) {
    if (drug.lotCount == 0) {
        rows.row({drug.name, drug.form, drug.laboratoryName, sales.soldOf(drug.name)});
    }
}

std::string DrugsWithoutLots::html() const {
    return reportSection("without-lots", "Drugs without lots",
                         rows.finish("Every drug has at least one lot."));
}

std::string chartSection(std::chrono::sys_days first, std::span<const DrugHistory> drugs) {
    const std::string_view title = "Boxes held each day by the ten drugs sold most";
    if (drugs.empty()) {
        return reportSection("chart", title, "<p class=\"none\">No drug sold in the window.</p>\n");
    }
    return reportSection("chart", title,
                         "<figure>\n" + stockChartSvg(first, drugs) + "</figure>\n");
}
