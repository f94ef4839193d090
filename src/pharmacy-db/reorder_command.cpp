// pharmacy-db reorder: the ledger's sales in the window, then one pass over
// the file's records.
#include "command_table.h"
#include "program_name.h"
#include "reorder.h"

#include <array>
#include <cstdio>

namespace {

std::string slashed(std::chrono::year_month_day date) {
    std::array<char, 16> text{};
    std::snprintf(text.data(), text.size(), "%04d/%02u/%02u", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
    return text.data();
}

} // namespace

int runReorder(const CommandRun& run) {
    const CommandArguments& arguments = run.arguments;
    const ReorderOptions options{.today = run.today(),
                                 .history = arguments.historyDays,
                                 .lead = arguments.leadDays,
                                 .cover = arguments.coverDays,
                                 .all = arguments.reorderAllOption->count() > 0};
    const std::optional<WindowSales> sales =
        readWindowSales(run.settings.file, options.today, options.history, run.err);
    if (!sales) {
        return 2;
    }
    if (sales->days <= 0) {
        return windowWithoutDay(options.today, *sales, run.err);
    }
    ReorderReport report(*sales, options);
    if (!run.visit(report)) {
        return 2;
    }
    return listed(run.write(reorderColumns(), std::move(report).sortedRows()));
}

int windowWithoutDay(std::chrono::year_month_day today, const WindowSales& sales,
                     std::ostream& err) {
    // --history is 1 or more: only a today before the ledger's first entry leaves no day.
    err << programName << ": the window has no day: today (" << slashed(today)
        << ") is before the ledger's first entry ("
        << slashed(std::chrono::year_month_day{*sales.ledgerFirstDay}) << ")\n"
        << "Run '" << programName << " --help' for more information.\n";
    return 2;
}

void reorderOptions(CLI::App& command, CommandArguments& arguments) {
    reorderWindowOptions(command, arguments);
    arguments.reorderAllOption = command.add_flag("--all")->description(
        "Every description, also those with nothing to order");
}

void reorderWindowOptions(CLI::App& command, CommandArguments& arguments) {
    command
        .add_option("--history", arguments.historyDays,
                    "The days of sales the rates come from, today included (default 90)")
        ->type_name("DAYS")
        ->transform(daysValidator(1));
    command.add_option("--lead", arguments.leadDays, "Days until an order arrives (default 7)")
        ->type_name("DAYS")
        ->transform(daysValidator());
    command
        .add_option("--cover", arguments.coverDays,
                    "Days an order is to last once it has arrived (default 30)")
        ->type_name("DAYS")
        ->transform(daysValidator());
}
