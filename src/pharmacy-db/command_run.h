#pragma once

// One run of a pharmacy-db command: the common options as given, the
// command's own arguments, its read of the database file, and the ways it
// writes its rows.

#include "dates.h"
#include "output.h"
#include "store/catalogue.h"
#include "store/codec.h"
#include "store/database_file.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

// The common options of a run: each as given last on the command line.
struct Settings {
    std::string file = databaseFileName;
    OutputFormat format = OutputFormat::table;
    bool formatGiven = false; // count --sheet is CSV unless told otherwise
    bool byteOrderMark = false;
    std::optional<std::chrono::year_month_day> today;
};

// A date in the form yyyy/mm/dd, for --today and the ledger's days.
CLI::Validator dateValidator();
// A whole number of days in decimal, `fewest` or more, written back without
// leading zeros so that the conversion after it cannot take "010" for octal.
CLI::Validator daysValidator(std::int64_t fewest = 0);

// Rows of CSV and JSON Lines are formatted in blocks of this many, on the
// processors the run may use, and written in order.
inline constexpr std::size_t rowsABlock = 8192;

template <class Row>
std::size_t writeReport(OutputBuffer& out, const Settings& settings,
                        std::span<const Column<Row>> columns, const std::vector<Row>& rows,
                        std::ostream& err, std::span<const std::size_t> order = {}) {
    if (settings.format == OutputFormat::table || !order.empty() || rows.size() <= rowsABlock) {
        reportReplacedTexts(
            writeRows<Row>(out, settings.format, settings.byteOrderMark, columns, rows, order),
            err);
        return rows.size();
    }
    const std::span<const Row> all(rows);
    const auto handOnBlock = [&](std::size_t block, RowConsumer<Row>& consumer) {
        const std::span<const Row> part =
            all.subspan(block * rowsABlock, std::min(rowsABlock, all.size() - block * rowsABlock));
        visitAhead(
            part, part.size(), [](std::size_t k) { return k; },
            [&](const Row& row) { consumer.row(row); });
    };
    const BlocksWritten written = writeBlocks<Row>(
        out, settings.format, settings.byteOrderMark, columns,
        (rows.size() + rowsABlock - 1) / rowsABlock, handOnBlock, formattingThreads());
    reportReplacedTexts(written.replaced, err);
    return rows.size();
}

// What a command's own options are read into.
struct CommandArguments {
    std::int64_t withinDays = 30;
    CLI::Option* allOption = nullptr;
    // The one argument a command may take: a lot id, a drug's name.
    std::string text;
    CLI::Option* textOption = nullptr;
    // find's TEXT...
    std::vector<std::string> findTexts;
    // check --ledger
    CLI::Option* ledgerRequiredOption = nullptr;
    // ledger: its filters and --head
    struct LedgerFilter {
        std::string value;
        CLI::Option* option = nullptr;
        std::optional<std::string> given() const {
            return option->count() > 0 ? std::optional(value) : std::nullopt;
        }
    };
    LedgerFilter since, until, drug, lot, user;
    CLI::Option* headOption = nullptr;
    // ledger --acknowledge LINE --note TEXT, read as given: the command refuses them itself.
    LedgerFilter acknowledge, note;
    // The write commands' flags.
    CLI::Option* receiveDryRunOption = nullptr;
    CLI::Option* importDryRunOption = nullptr;
    CLI::Option* appendOption = nullptr;
    CLI::Option* allowSameIdOption = nullptr;
    CLI::Option* allowExpiredOption = nullptr;
    CLI::Option* skipExistingOption = nullptr;
    CLI::Option* updateOption = nullptr;
    CLI::Option* arrangeDryRunOption = nullptr;
    // count: --sheet [NAME], or FILE, and its dry run.
    std::string countInput;
    CLI::Option* countInputOption = nullptr;
    CLI::Option* countSheetOption = nullptr;
    CLI::Option* countDryRunOption = nullptr;
    // The CSV's --delimiter.
    char delimiter = ',';
    // remove ID --reason REASON [--drug NAME] [--note TEXT] [--dry-run]
    std::string removeReason;
    LedgerFilter removeDrug, removeNote;
    CLI::Option* removeDryRunOption = nullptr;
    // arrange's NAME.
    std::string arrangeName;
    CLI::Option* arrangeNameOption = nullptr;
    // reorder --history DAYS --lead DAYS --cover DAYS --all
    std::int64_t historyDays = 90;
    std::int64_t leadDays = 7;
    std::int64_t coverDays = 30;
    CLI::Option* reorderAllOption = nullptr;
    // The chain's database: --to CONNINFO (libpq's environment decides
    // without it), taken by several commands into one value; push's --branch NAME.
    struct SharedOption {
        std::string value;
        std::vector<CLI::Option*> options; // one a command that takes it
        std::optional<std::string> given() const {
            const bool any = std::ranges::any_of(
                options, [](const CLI::Option* option) { return option->count() > 0; });
            return any ? std::optional(value) : std::nullopt;
        }
    };
    SharedOption chainTo;
    LedgerFilter pushBranch;
    // chain stock's NAME and chain expiring's --all: the local commands'
    // options added again, kept apart from the local commands' own.
    CLI::Option* chainTextOption = nullptr;
    CLI::Option* chainAllOption = nullptr;
    // check --witness
    CLI::Option* witnessOption = nullptr;
    // report --html FILE
    std::string reportFile;
};

// One run of a command. It reads the database file its own way: a report
// visits the file's records as they pass, loading none; a write command
// loads the catalogue into `pharmacy` on the write commands' path.
struct CommandRun {
    Catalogue& pharmacy;
    LoadResult& loaded;
    const Settings& settings;
    const CommandArguments& arguments;
    OutputBuffer& out;
    std::ostream& err;

    // Visits the file's records in one pass; false, with the reason told,
    // when the file cannot be read.
    bool visit(CatalogueVisitor& visitor) const;
    // Visits the file once for each pass; pass k visits with visitorOf(k).
    bool visit(std::size_t passes,
               const std::function<CatalogueVisitor&(std::size_t pass)>& visitorOf) const;

    std::chrono::year_month_day today() const {
        return settings.today ? *settings.today : localToday();
    }
    template <class Row>
    std::size_t write(std::span<const Column<Row>> columns, const std::vector<Row>& rows,
                      std::span<const std::size_t> order = {}) const {
        return writeReport(out, settings, columns, rows, err, order);
    }
};

// Writes the rows that `handOn(consumer)` hands on from memory, twice for
// the table (widths, then rows). Returns the number of rows.
template <class Row, class HandOn>
std::size_t writeHandedOn(const CommandRun& run, std::span<const Column<Row>> columns,
                          HandOn handOn) {
    RowWriter writer(run.out, run.settings.format, run.settings.byteOrderMark, columns);
    if (writer.measuresFirst()) {
        RowSink<Row> widths(writer, columns, true);
        handOn(widths);
    }
    writer.writeHeader();
    RowSink<Row> rows(writer, columns, false);
    handOn(rows);
    reportReplacedTexts(writer.replacedTexts(), run.err);
    return rows.rows();
}

// Rows that come after the file's: none.
struct NoRowsAfter {
    template <class Report, class Row> void operator()(Report&, RowConsumer<Row>&) const {}
};

// Writes the rows a report (made by `report(consumer)`) hands on as it visits
// the file, keeping none: the table reads the file twice, widths then rows;
// csv and jsonl read it once first to check it. A file that cannot be read
// thus writes nothing to standard output. Then csv and jsonl write the rows
// that `after(report, consumer)` hands on, known once the file is read (the
// table, whose widths are measured before, takes none). Returns the number
// of rows.
template <class Row, class MakeReport, class After = NoRowsAfter>
std::optional<std::size_t> streamRows(const CommandRun& run, std::span<const Column<Row>> columns,
                                      MakeReport report, After after = {}) {
    const Settings& settings = run.settings;
    const bool table = settings.format == OutputFormat::table;
    CatalogueVisitor checkOnly;
    RowWriter writer(run.out, settings.format, settings.byteOrderMark, columns);
    std::optional<RowSink<Row>> sink;
    std::optional<decltype(report(*sink))> visitor;
    const auto visitorOf = [&](std::size_t pass) -> CatalogueVisitor& {
        const bool measuring = table && pass == 0;
        if (!table && pass == 0) {
            return checkOnly;
        }
        if (!measuring) {
            writer.writeHeader();
        }
        sink.emplace(writer, columns, measuring);
        visitor.emplace(report(*sink));
        return *visitor;
    };
    if (!run.visit(2, visitorOf)) {
        return std::nullopt;
    }
    if (!table) {
        after(*visitor, static_cast<RowConsumer<Row>&>(*sink));
    }
    reportReplacedTexts(writer.replacedTexts(), run.err);
    return sink->rows();
}

// The status of a listing: 0 when it listed something, 1 when nothing matched.
inline int listed(std::size_t rows) {
    return rows > 0 ? 0 : 1;
}
