// The listings: expiring, lot, stock, export lots and export drugs.
#include "command_table.h"

#include "program_name.h"
#include "report_columns.h"
#include "suggestions.h"

int runExpiring(const CommandRun& run) {
    const ExpiringQuery query{run.today(), run.arguments.withinDays,
                              run.arguments.allOption->count() > 0};
    ExpiringSearch search(query);
    if (!run.visit(search)) {
        return 2;
    }
    if (run.settings.format == OutputFormat::table) {
        return listed(writeHandedOn(run, expiringColumns(), [&](RowConsumer<ExpiringRow>& rows) {
            search.listing.handOn(rows);
        }));
    }
    // Blocks of about 256 KiB of records, some 5,000 rows.
    const auto blocks = search.listing.blocks(std::size_t{256} << 10);
    const BlocksWritten written = writeBlocks<ExpiringRow>(
        run.out, run.settings.format, run.settings.byteOrderMark, expiringColumns(), blocks.size(),
        [&](std::size_t block, RowConsumer<ExpiringRow>& rows) {
            search.listing.handOn(blocks[block], rows);
        },
        formattingThreads());
    reportReplacedTexts(written.replaced, run.err);
    return listed(written.rows);
}

void expiringOptions(CLI::App& command, CommandArguments& arguments) {
    command
        .add_option("--within", arguments.withinDays,
                    "Days after today (default 30; 0: expired or expiring today)")
        ->type_name("DAYS")
        ->transform(daysValidator());
    arguments.allOption = command.add_flag("--all")->description("Also the lots of 0 boxes");
}

int runLot(const CommandRun& run) {
    LotSearch search(run.arguments.text);
    if (!run.visit(search)) {
        return 2;
    }
    return listed(run.write(lotColumns(), search.rows));
}

void lotOptions(CLI::App& command, CommandArguments& arguments) {
    command.add_option("ID", arguments.text, "The lot id, exactly")->required()->type_name("");
}

int runStock(const CommandRun& run) {
    const CommandArguments& arguments = run.arguments;
    const auto wanted = arguments.textOption->count() > 0
                            ? std::optional<std::string_view>(arguments.text)
                            : std::nullopt;
    const auto rows = streamRows(run, stockColumns(), [&](RowConsumer<StockRow>& consumer) {
        return StockReport(consumer, run.today(), wanted);
    });
    if (rows && *rows == 0 && wanted) {
        run.err << programName << ": no drug named " << *wanted << '\n';
        SuggestionSearch search(*wanted);
        if (!run.visit(search)) {
            return 2;
        }
        tellSuggestions(search.names(), run.err);
    }
    return rows ? listed(*rows) : 2;
}

void stockOptions(CLI::App& command, CommandArguments& arguments) {
    arguments.textOption =
        command.add_option("NAME", arguments.text, "The drug's name, exactly")->type_name("");
}

int runExportLots(const CommandRun& run) {
    const auto rows = streamRows(run, exportLotColumns(), [](RowConsumer<ExportLotRow>& consumer) {
        return LotExport(consumer);
    });
    return rows ? listed(*rows) : 2;
}

int runExportDrugs(const CommandRun& run) {
    const auto rows =
        streamRows(run, exportDrugColumns(),
                   [](RowConsumer<ExportDrugRow>& consumer) { return DrugExport(consumer); });
    return rows ? listed(*rows) : 2;
}
