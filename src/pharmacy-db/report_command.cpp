// pharmacy-db report --html FILE: the week's page, from one read of the
// ledger and one pass over the file's records, each shown to every report
// the page holds: the listings' own (expiring, reorder, check), the drugs
// without lots, the boxes held each day.
#include "command_table.h"

#include "audit.h"
#include "expiring.h"
#include "ledger_check.h"
#include "ledger_command.h"
#include "page_file.h"
#include "program_name.h"
#include "reorder.h"
#include "report_columns.h"
#include "report_page.h"
#include "report_sections.h"
#include "store/ledger_file.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <sstream>
#include <sys/stat.h>

namespace {

using std::chrono::sys_days;
using std::chrono::year_month_day;

std::string dashed(sys_days day) {
    const year_month_day date{day};
    std::array<char, 16> text{};
    std::snprintf(text.data(), text.size(), "%04d-%02u-%02u", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
    return text.data();
}

// The drugs charted: the ten whose sales took the most boxes, ties by name.
std::vector<std::string> soldMost(const WindowSales& sales) {
    std::vector<std::pair<std::int64_t, std::string_view>> sold;
    for (const auto& [name, boxes] : sales.sold) {
        sold.emplace_back(-boxes, name);
    }
    constexpr std::size_t charted = 10;
    const auto end = sold.begin() + static_cast<std::ptrdiff_t>(std::min(charted, sold.size()));
    std::ranges::partial_sort(sold, end);
    std::vector<std::string> names;
    std::transform(sold.begin(), end, std::back_inserter(names),
                   [](const auto& drug) { return std::string(drug.second); });
    return names;
}

// What the one read of the ledger gathers: the window's sales, the changes
// the chart works back through, the last seven days' entries, and check's walk.
class LedgerPass {
public:
    LedgerPass(const std::string& databasePath, year_month_day today, std::int64_t history)
        : today(today), sales(today, history),
          check(databasePath, true, LedgerCheck::ReadByCaller{}),
          weekFirst(dashed(sys_days{today} - std::chrono::days(6))),
          weekLast(dashed(sys_days{today})), weekColumns(columnsWithout(ledgerColumns(), {"pid"})),
          week(weekColumns) {}

    void take(LedgerRecord&& record) {
        sales.take(record);
        // The window's first day is known from the ledger's first entry on.
        if (!history) {
            history.emplace(sales.sales().first, sys_days{today});
        }
        history->take(record);
        check.take(record);
        const std::string_view day = std::string_view(record.stamp.time).substr(0, 10);
        if (day >= weekFirst && day <= weekLast) {
            if (week.showsNext()) {
                week.row(ledgerRowOf(std::move(record)));
            } else {
                week.skip();
            }
        }
    }
    StockHistory& stockHistory() {
        if (!history) {
            history.emplace(sales.sales().first, sys_days{today});
        }
        return *history;
    }

    year_month_day today;
    SalesTally sales;
    LedgerCheck check;
    std::string weekFirst, weekLast;
    std::vector<Column<LedgerRow>> weekColumns; // the ledger's but the process id
    HtmlRows<LedgerRow> week;

private:
    std::optional<StockHistory> history;
};

// The boxes of every lot of each drug charted, all descriptions of its name.
class BoxesHeld : public CatalogueVisitor {
public:
    explicit BoxesHeld(const std::vector<std::string>& names) {
        for (const std::string& name : names) {
            held.push_back({name, 0});
        }
    }
    void description(const DescriptionView& drug) override {
        const auto found = std::ranges::find(held, drug.name, &BoxesNow::drug);
        current = found == held.end() ? nullptr : &*found;
    }
    void lot(const LotView& lot) override {
        if (current != nullptr) {
            current->boxes += lot.lotSize;
        }
    }
    std::vector<BoxesNow> held;

private:
    BoxesNow* current = nullptr;
};

// Shows each record to every visitor, in turn.
class EveryVisitor : public CatalogueVisitor {
public:
    explicit EveryVisitor(std::initializer_list<CatalogueVisitor*> all) : visitors(all) {}
    void label(std::string_view text) override {
        std::ranges::for_each(visitors, [&](CatalogueVisitor* v) { v->label(text); });
    }
    void description(const DescriptionView& drug) override {
        std::ranges::for_each(visitors, [&](CatalogueVisitor* v) { v->description(drug); });
    }
    void lot(const LotView& lot) override {
        std::ranges::for_each(visitors, [&](CatalogueVisitor* v) { v->lot(lot); });
    }
    void descriptionEnded() override {
        std::ranges::for_each(visitors, [](CatalogueVisitor* v) { v->descriptionEnded(); });
    }
    void blockMoving() override {
        std::ranges::for_each(visitors, [](CatalogueVisitor* v) { v->blockMoving(); });
    }

private:
    std::vector<CatalogueVisitor*> visitors;
};

// Whether `page` names the database file or its ledger, which the page
// would replace.
bool namesTheFiles(const std::string& page, const std::string& databasePath) {
    struct stat target {};
    if (::stat(page.c_str(), &target) != 0) {
        return false;
    }
    for (const std::string& file : {databasePath, ledgerFileName(databasePath)}) {
        struct stat status {};
        if (::stat(file.c_str(), &status) == 0 && status.st_dev == target.st_dev &&
            status.st_ino == target.st_ino) {
            return true;
        }
    }
    return false;
}

// The findings of check --ledger, then what acknowledged the others.
std::string checkSection(const HtmlRows<Finding>& findings, const std::string& acknowledged) {
    std::string html = findings.finish("check --ledger finds nothing: the file and its ledger "
                                       "agree.");
    if (!acknowledged.empty()) {
        html += "<ul class=\"acknowledged\">\n";
        std::istringstream lines(acknowledged);
        for (std::string line; std::getline(lines, line);) {
            const std::string prefix = std::string(programName) + ": ";
            fillTemplate(html, "<li>{{line}}</li>\n",
                         {{"line", std::string_view(line).substr(
                                       line.starts_with(prefix) ? prefix.size() : 0)}});
        }
        html += "</ul>\n";
    }
    return reportSection("check", "What check --ledger finds", html);
}

} // namespace

int runReport(const CommandRun& run) {
    const CommandArguments& arguments = run.arguments;
    const std::string& database = run.settings.file;
    const std::string& file = arguments.reportFile;
    if (namesTheFiles(file, database)) {
        run.err << programName << ": " << file
                << " is the database file or its ledger; nothing was written\n";
        return 2;
    }
    // Where no page can go, nothing is read for it.
    std::optional<PageFile> page = PageFile::open(file, run.err);
    if (!page) {
        return 2;
    }
    const ReorderOptions options{.today = run.today(),
                                 .history = arguments.historyDays,
                                 .lead = arguments.leadDays,
                                 .cover = arguments.coverDays};
    LedgerPass ledger(database, options.today, options.history);
    const std::string ledgerName = ledgerFileName(database);
    std::optional<LedgerReading> reading = readLedgerFrom(
        ledgerName, [&ledger](LedgerRecord&& record) { ledger.take(std::move(record)); });
    if (!reading) {
        sayLedgerUnreadable(ledgerName, run.err);
        return 2;
    }
    if (reading->brokenLine != 0) {
        run.err << programName << ": " << ledgerName << ": " << ledgerBreakDetail(*reading) << '\n';
    }
    ledger.check.read(std::move(reading), 0);
    const WindowSales& sales = ledger.sales.sales();
    if (sales.days <= 0) {
        return windowWithoutDay(options.today, sales, run.err);
    }

    ExpiringSearch expiring(ExpiringQuery{options.today, ExpirySections::daysAhead, false});
    ReorderReport reorder(sales, options);
    DrugsWithoutLots withoutLots(sales);
    HtmlRows<Finding> findings(findingColumns());
    Audit audit(options.today, findings);
    const std::vector<std::string> charted = soldMost(sales);
    BoxesHeld held(charted);
    EveryVisitor everyReport{&expiring, &reorder, &withoutLots, &audit, &ledger.check.fileLots(),
                             &held};
    if (!run.visit(everyReport)) {
        return 2;
    }
    audit.trailing(run.loaded.trailingBytes);
    const std::optional<std::string> fileHash = fileSha256(database);
    std::ostringstream acknowledged;
    for (const LedgerFinding& found : ledger.check.findings(acknowledged, fileHash)) {
        findings.row({found.code, found.drug, found.lot, found.detail});
    }
    std::ostringstream headMessages;
    const std::optional<std::string> head = ledgerHead(database, headMessages);

    ExpirySections expiry;
    expiring.listing.handOn(expiry);
    HtmlRows<ReorderRow> toOrder(reorderColumns());
    for (const ReorderRow& row : std::move(reorder).sortedRows()) {
        toOrder.row(row);
    }
    const std::vector<DrugHistory> histories = ledger.stockHistory().of(held.held);

    std::string body =
        headingSection({database, fileHash, head.value_or("unknown"), options.today, sales.first});
    body += expiry.html();
    body += reportSection("reorder", "What to order",
                          toOrder.finish("Nothing sold in the window needs ordering."));
    body += withoutLots.html();
    body += chartSection(sales.first, histories);
    body += reportSection("ledger-week", "The ledger's entries of the last seven days",
                          ledger.week.finish("No entry in the last seven days."));
    body += checkSection(findings, acknowledged.str());
    const std::string title = "Pharmacy report of " + slashedDate(options.today);
    return page->put(reportPage(title, body), run.err) ? 0 : 2;
}

void reportOptions(CLI::App& command, CommandArguments& arguments) {
    command.add_option("--html", arguments.reportFile, "The page's file, replaced whole")
        ->type_name("FILE")
        ->required();
    reorderWindowOptions(command, arguments);
}
