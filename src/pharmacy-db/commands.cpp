#include "commands.h"

#include "arrange.h"
#include "database_load.h"
#include "dates.h"
#include "import_drugs.h"
#include "ledger_check.h"
#include "ledger_command.h"
#include "program_name.h"
#include "receive.h"
#include "reports.h"
#include "store/catalogue.h"
#include "store/database_file.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <functional>
#include <iostream>
#include <iterator>
#include <new>
#include <optional>
#include <span>

#ifndef PHARMACY_VERSION
#define PHARMACY_VERSION "unknown"
#endif

namespace {

// The options every command takes, as given at one place of the command line
// (before the command's name, or after it).
struct CommonOptions {
    std::string file;
    std::string format;
    std::string today;
    CLI::Option* fileOption = nullptr;
    CLI::Option* formatOption = nullptr;
    CLI::Option* todayOption = nullptr;
    CLI::Option* bomOption = nullptr;
};

const CLI::Validator dateValidator(
    [](std::string& text) -> std::string {
        return readDate(text) ? "" : "not a date in the form yyyy/mm/dd: " + text;
    },
    "");

// A whole number of days in decimal, written back without leading zeros so
// that the conversion after it cannot take "010" for octal.
const CLI::Validator daysValidator(
    [](std::string& text) -> std::string {
        std::int64_t days = 0;
        const char* end = text.data() + text.size();
        const auto [stop, error] = std::from_chars(text.data(), end, days);
        const bool digitsOnly = !text.empty() && text[0] != '-' && text[0] != '+';
        if (!digitsOnly || error != std::errc() || stop != end) {
            return "not a number of days (0 or more): " + text;
        }
        text = std::to_string(days);
        return "";
    },
    "");

void addCommonOptions(CLI::App& app, CommonOptions& options) {
    // An option given twice counts as given last, at one place as across places.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    options.fileOption =
        app.add_option("--file", options.file, "The database file (default: pharmacy.cereal)")
            ->type_name("PATH");
    options.formatOption =
        app.add_option("--format", options.format,
                       "table (aligned columns, the default), csv (RFC 4180) or jsonl "
                       "(JSON Lines)")
            ->type_name("FORMAT")
            ->check(CLI::IsMember({"table", "csv", "jsonl"}));
    options.bomOption =
        app.add_flag("--bom")->description("With --format csv: a UTF-8 byte-order mark first");
    options.todayOption = app.add_option("--today", options.today,
                                         "The date to count days from (default: the local date)")
                              ->type_name("yyyy/mm/dd")
                              ->check(dateValidator);
}

// The common options of a run: each as given last on the command line.
struct Settings {
    std::string file = databaseFileName;
    OutputFormat format = OutputFormat::table;
    bool byteOrderMark = false;
    std::optional<std::chrono::year_month_day> today;
};

Settings settingsFrom(std::initializer_list<const CommonOptions*> levels) {
    Settings settings;
    std::string format = "table";
    for (const CommonOptions* level : levels) {
        if (level->fileOption->count() > 0) {
            settings.file = level->file;
        }
        if (level->formatOption->count() > 0) {
            format = level->format;
        }
        if (level->todayOption->count() > 0) {
            settings.today = readDate(level->today);
        }
        if (level->bomOption->count() > 0) {
            settings.byteOrderMark = true;
        }
    }
    settings.format = format == "csv"     ? OutputFormat::csv
                      : format == "jsonl" ? OutputFormat::jsonl
                                          : OutputFormat::table;
    return settings;
}

std::string usageHint() {
    return "Run '" + std::string(programName) + " --help' for more information.\n";
}

// Rows of CSV and JSON Lines are formatted in blocks of this many, on the
// processors the run may use, and written in order.
constexpr std::size_t rowsABlock = 8192;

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
    CLI::Option* skipExistingOption = nullptr;
    CLI::Option* arrangeDryRunOption = nullptr;
    // arrange's NAME.
    std::string arrangeName;
    CLI::Option* arrangeNameOption = nullptr;
};

// One run of a command. It reads the database file its own way: loads the
// catalogue, or visits the file's records as they pass, loading none.
struct CommandRun {
    Catalogue& pharmacy;
    LoadResult& loaded;
    const Settings& settings;
    const CommandArguments& arguments;
    OutputBuffer& out;
    std::ostream& err;

    // False, with the reason told, when the file cannot be read.
    bool visit(CatalogueVisitor& visitor) const {
        return readDatabase(settings.file, loaded, err,
                            [&](const std::string& file) { return visitDatabase(visitor, file); });
    }

    // Visits the file once for each pass; pass k visits with visitorOf(k).
    bool visit(std::size_t passes,
               const std::function<CatalogueVisitor&(std::size_t pass)>& visitorOf) const {
        return readDatabase(settings.file, loaded, err, [&](const std::string& file) {
            return visitDatabase(file, passes, visitorOf);
        });
    }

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
int listed(std::size_t rows) {
    return rows > 0 ? 0 : 1;
}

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
        ->transform(daysValidator);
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
        return StockReport(consumer, wanted);
    });
    return rows ? listed(*rows) : 2;
}

void stockOptions(CLI::App& command, CommandArguments& arguments) {
    arguments.textOption =
        command.add_option("NAME", arguments.text, "The drug's name, exactly")->type_name("");
}

// The audit, with the ledger's check shown the file's lots as they pass.
class CheckVisit : public CatalogueVisitor {
public:
    CheckVisit(std::chrono::year_month_day today, RowConsumer<Finding>& findings,
               CatalogueVisitor& ledgerLots)
        : audit(today, findings), ledgerLots(ledgerLots) {}
    void label(std::string_view text) override { audit.label(text); }
    void description(const DescriptionView& drug) override {
        audit.description(drug);
        ledgerLots.description(drug);
    }
    void lot(const LotView& lot) override {
        audit.lot(lot);
        ledgerLots.lot(lot);
    }
    void descriptionEnded() override { audit.descriptionEnded(); }
    void blockMoving() override { audit.blockMoving(); }
    void trailing(std::uint64_t bytes) { audit.trailing(bytes); }

private:
    Audit audit;
    CatalogueVisitor& ledgerLots; // which keeps no view of the file's block
};

// The one command whose status is the other way round: 0 for a clean file.
// csv and jsonl write each finding as the audit makes it, on a second read
// of the file; the table keeps them, its widths taken from every one. The
// trailing bytes and the ledger's findings come last. The ledger is read
// first, so that the file's lots are compared with it on the audit's read.
int runCheck(const CommandRun& run) {
    LedgerCheck ledger(run.settings.file, run.arguments.ledgerRequiredOption->count() > 0);
    const auto ledgerFindings = [&](RowConsumer<Finding>& findings) {
        for (const LedgerFinding& found : ledger.findings(run.err)) {
            findings.row({found.code, found.drug, found.lot, found.detail});
        }
    };
    if (run.settings.format != OutputFormat::table) {
        const auto rows = streamRows(
            run, findingColumns(),
            [&](RowConsumer<Finding>& findings) {
                return CheckVisit(run.today(), findings, ledger.fileLots());
            },
            [&](CheckVisit& visit, RowConsumer<Finding>& findings) {
                visit.trailing(run.loaded.trailingBytes);
                ledgerFindings(findings);
            });
        return rows ? (*rows > 0 ? 1 : 0) : 2;
    }
    KeptFindings kept;
    CheckVisit visit(run.today(), kept, ledger.fileLots());
    if (!run.visit(visit)) {
        return 2;
    }
    visit.trailing(run.loaded.trailingBytes);
    ledgerFindings(kept);
    return run.write(findingColumns(), kept.findings) > 0 ? 1 : 0;
}

void checkOptions(CLI::App& command, CommandArguments& arguments) {
    arguments.ledgerRequiredOption =
        command.add_flag("--ledger")->description("A missing ledger is a finding (ledger-missing)");
}

// The ledger alone: the database file is not read.
int runLedger(const CommandRun& run) {
    const CommandArguments& arguments = run.arguments;
    if (arguments.acknowledge.option->count() > 0) {
        return acknowledgeLedgerLine(run.settings.file, arguments.acknowledge.value,
                                     arguments.note.given(), run.err);
    }
    if (arguments.headOption->count() > 0) {
        const std::optional<std::string> head = ledgerHead(run.settings.file, run.err);
        if (!head) {
            return 2;
        }
        run.out.write(*head);
        run.out.put('\n');
        return 0;
    }
    const auto day = [](const CommandArguments::LedgerFilter& filter) {
        const std::optional<std::string> text = filter.given();
        return text ? readDate(*text) : std::nullopt;
    };
    const LedgerQuery query{day(arguments.since), day(arguments.until), arguments.drug.given(),
                            arguments.lot.given(), arguments.user.given()};
    const std::optional<std::vector<LedgerRow>> rows =
        ledgerRows(run.settings.file, query, run.err);
    if (!rows) {
        return 2;
    }
    return listed(run.write(ledgerColumns(), *rows));
}

void ledgerOptions(CLI::App& command, CommandArguments& arguments) {
    const struct {
        const char* name;
        CommandArguments::LedgerFilter* filter;
        const char* help;
        const char* type;
        bool date;
    } filters[] = {
        {"--since", &arguments.since, "Entries from this day on (local date)", "yyyy/mm/dd", true},
        {"--until", &arguments.until, "Entries up to this day (local date)", "yyyy/mm/dd", true},
        {"--drug", &arguments.drug, "Entries of this drug, exactly", "NAME", false},
        {"--lot", &arguments.lot, "Entries of this lot id, exactly", "ID", false},
        {"--user", &arguments.user, "Entries of this user", "NAME", false},
    };
    for (const auto& filter : filters) {
        filter.filter->option = command.add_option(filter.name, filter.filter->value, filter.help)
                                    ->type_name(filter.type);
        if (filter.date) {
            filter.filter->option->check(dateValidator);
        }
    }
    arguments.headOption = command.add_flag("--head")->description(
        "Only the SHA-256 of the last line, which pins the whole chain up to it");
    arguments.acknowledge.option =
        command
            .add_option("--acknowledge", arguments.acknowledge.value,
                        "Appends an acknowledged entry for the line LINE (from 1), with --note: "
                        "check no longer counts that line's findings")
            ->type_name("LINE")
            ->excludes(arguments.headOption);
    for (const auto& filter : filters) {
        arguments.acknowledge.option->excludes(filter.filter->option);
    }
    arguments.note.option =
        command.add_option("--note", arguments.note.value, "Why the line is acknowledged")
            ->type_name("TEXT")
            ->needs(arguments.acknowledge.option);
}

// The write commands load the file themselves (see runWrite).
WriteRun writeRunOf(const CommandRun& run, const CLI::Option* dryRun) {
    return {run.settings.file, dryRun->count() > 0, run.settings.format,
            run.settings.byteOrderMark};
}

int runArrangeCommand(const CommandRun& run) {
    const CommandArguments& arguments = run.arguments;
    const auto name = arguments.arrangeNameOption->count() > 0
                          ? std::optional(arguments.arrangeName)
                          : std::nullopt;
    return runArrange(writeRunOf(run, arguments.arrangeDryRunOption), name, run.pharmacy, run.out,
                      run.err);
}

void arrangeOptions(CLI::App& command, CommandArguments& arguments) {
    arguments.arrangeNameOption =
        command.add_option("NAME", arguments.arrangeName, "Only the first drug of this name")
            ->type_name("");
    arguments.arrangeDryRunOption =
        command.add_flag("--dry-run")
            ->description("List the lots that would move, and write nothing. Columns: "
                          "drug,lot,old_place,new_place");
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

void csvFileOption(CLI::App& command, CommandArguments& arguments) {
    command.add_option("FILE", arguments.text, "The CSV file, - for standard input")
        ->required()
        ->type_name("");
}

int runReceiveCommand(const CommandRun& run) {
    const ReceiveOptions options{run.arguments.appendOption->count() > 0,
                                 run.arguments.allowSameIdOption->count() > 0};
    return runReceive(writeRunOf(run, run.arguments.receiveDryRunOption),
                      CsvInput{run.arguments.text}, options, run.pharmacy, run.out, run.err);
}

void receiveOptions(CLI::App& command, CommandArguments& arguments) {
    csvFileOption(command, arguments);
    arguments.receiveDryRunOption =
        command.add_flag("--dry-run")
            ->description("Checks and lists the lots in the lot command's columns; writes nothing");
    arguments.appendOption =
        command.add_flag("--append")
            ->description("Each lot after its drug's other lots, not in expiration order");
    arguments.allowSameIdOption =
        command.add_flag("--allow-same-id")
            ->description("A lot id that the drug holds already, or twice");
}

int runImportDrugsCommand(const CommandRun& run) {
    const ImportOptions options{run.arguments.skipExistingOption->count() > 0};
    return runImportDrugs(writeRunOf(run, run.arguments.importDryRunOption),
                          CsvInput{run.arguments.text}, options, run.pharmacy, run.out, run.err);
}

void importDrugsOptions(CLI::App& command, CommandArguments& arguments) {
    csvFileOption(command, arguments);
    arguments.importDryRunOption =
        command.add_flag("--dry-run")
            ->description(
                "Checks and lists the descriptions in export drugs' columns; writes nothing");
    arguments.skipExistingOption =
        command.add_flag("--skip-existing")
            ->description("A name already in the catalogue, or met before in the file, left out");
}

// One row a command, in the order --help lists them: its name (after the
// group it belongs to), its help, its own options and what runs it. A group
// (no run) only gathers the commands named after it.
struct CommandRow {
    std::string_view group;
    std::string_view name;
    std::string_view help;
    void (*options)(CLI::App&, CommandArguments&) = nullptr;
    int (*run)(const CommandRun&) = nullptr;
};

constexpr CommandRow commandTable[] = {
    {"", "expiring",
     "Lots that expire within DAYS days, or have expired, soonest first; then every lot whose "
     "expiration date cannot be read (status bad-date). Columns: "
     "status,days_left,expiration,drug,lot,boxes,laboratory",
     expiringOptions, runExpiring},
    {"", "lot",
     "Every lot whose id is ID, across all drugs, for a recall. Columns: "
     "drug,lot,manufacture,expiration,boxes,sale_order,laboratory,authorisation",
     lotOptions, runLot},
    {"", "stock",
     "Lots and boxes of each drug, or of the first drug named NAME. Columns: "
     "drug,lots,boxes,earliest_expiration,laboratory",
     stockOptions, runStock},
    {"", "check",
     "Audits the file, one finding a line. Columns: code,drug,lot,detail. Codes: "
     "unsorted-catalogue, duplicate-name, duplicate-lot, lot-name-mismatch, negative-boxes, "
     "bad-date, expiry-before-manufacture, expired-with-stock, sale-order, trailing-bytes, "
     "invalid-utf8, ledger-broken, ledger-mismatch, ledger-missing, ledger-gap, ledger-balance, "
     "ledger-cut, ledger-outside-change; "
     "a ledger finding of an acknowledged line is left out, and said on standard error",
     checkOptions, runCheck},
    {"", "arrange",
     "Puts the lots of every drug, or of the first drug named NAME, in expiration order, so "
     "that the menu sells first what expires first; through the menu's save, onto which an "
     "open menu run's next save merges",
     arrangeOptions, runArrangeCommand},
    {"", "export", "Every lot, or every drug"},
    {"export", "lots",
     "Every lot in catalogue order. Columns: drug,lot,manufacture,expiration,boxes", nullptr,
     runExportLots},
    {"export", "drugs",
     "Every drug in catalogue order. Columns: name,form,composition,indications,administration,"
     "contraindications,laboratory,laboratory_address,authorisation,first_authorisation,renewal,"
     "lots,boxes",
     nullptr, runExportDrugs},
    {"", "ledger",
     "The stock ledger's entries in order: who changed what and when. Columns: "
     "time,user,program,pid,operation,drug,lot,boxes,left,detail; or, with --acknowledge, "
     "an entry that acknowledges a line's findings",
     ledgerOptions, runLedger},
    {"", "receive",
     "Adds one lot a row of FILE (CSV), its columns by name: drug,lot,manufacture,expiration,"
     "boxes; every row checked before any is written. Writes the database file.",
     receiveOptions, runReceiveCommand},
    {"", "import", "import drugs FILE: adds drug descriptions"},
    {"import", "drugs",
     "Adds one description a row of FILE (CSV), in the columns of export drugs (lots and boxes "
     "ignored); starts a database file where there is none. Writes the database file.",
     importDrugsOptions, runImportDrugsCommand},
};

constexpr std::size_t commandCount = std::size(commandTable);

const char* const footer =
    "Exit status: 0 when something was listed (check: the file is clean; receive and import: "
    "the rows went in, or a dry run listed them; arrange: lots were moved, or a dry run listed "
    "them), 1 when nothing matched (check: there are findings; receive and import: no row to "
    "add; arrange: nothing to move), 2 on a usage error, a database file that cannot be read, "
    "a bad row or a failed save. Only receive, import and arrange write the database file.";

// The command line as the table makes it: a subcommand a row, each with the
// common options, so that they may be given after its name too.
struct CommandLine {
    CLI::App app{"Reports on the pharmacy's database file, and deliveries and stock-takes "
                 "received into it from CSV.",
                 std::string(programName)};
    CommonOptions before;
    std::array<CLI::App*, commandCount> commands{};
    std::array<CommonOptions, commandCount> options{};
    CommandArguments arguments;

    CommandLine() {
        app.footer(footer);
        app.set_version_flag("--version", std::string(programName) + " " + PHARMACY_VERSION);
        app.require_subcommand(1);
        addCommonOptions(app, before);
        for (std::size_t row = 0; row < commandCount; ++row) {
            const CommandRow& command = commandTable[row];
            CLI::App& parent = command.group.empty() ? app : *commands[groupOf(row)];
            CLI::App* made =
                parent.add_subcommand(std::string(command.name), std::string(command.help));
            if (command.run == nullptr) {
                made->require_subcommand(1);
            }
            if (command.options != nullptr) {
                command.options(*made, arguments);
            }
            addCommonOptions(*made, options[row]);
            // --version after the command's name is the tool's.
            made->fallthrough();
            commands[row] = made;
        }
    }

    // The row of the group a row belongs to.
    static std::size_t groupOf(std::size_t row) {
        const auto group = std::ranges::find(commandTable, commandTable[row].group,
                                             [](const CommandRow& each) { return each.name; });
        return static_cast<std::size_t>(group - std::begin(commandTable));
    }

    // The command given (the parse has required one), and its settings: each
    // common option as given last, before the command, after its group, after it.
    std::size_t given() const {
        for (std::size_t row = 0; row < commandCount; ++row) {
            if (commandTable[row].run != nullptr && commands[row]->parsed()) {
                return row;
            }
        }
        return commandCount;
    }
    Settings settingsOf(std::size_t row) const {
        if (commandTable[row].group.empty()) {
            return settingsFrom({&before, &options[row]});
        }
        return settingsFrom({&before, &options[groupOf(row)], &options[row]});
    }
};

// The usage error of a parse, as one line and the hint.
int usageError(const CLI::App& app, const CLI::ParseError& error, std::ostream& err) {
    // A word where a command belongs is left over, not matched: name it.
    const std::vector<std::string> leftOver = app.remaining();
    const bool unknownCommand =
        dynamic_cast<const CLI::RequiredError*>(&error) != nullptr && !leftOver.empty();
    const std::string unknown = !unknownCommand                     ? ""
                                : leftOver.front().starts_with('-') ? "unknown option: "
                                                                    : "unknown command: ";
    err << programName << ": " << (unknownCommand ? unknown + leftOver.front() : error.what())
        << '\n'
        << usageHint();
    return 2;
}

// The command line parsed and its command run.
int parseAndRun(const std::vector<std::string>& arguments, OutputBuffer& out, std::ostream& err,
                Catalogue& pharmacy) {
    CommandLine line;
    try {
        std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
        line.app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        out.write(line.app.help());
        return out.flush() ? 0 : 2;
    } catch (const CLI::CallForVersion& version) {
        out.write(version.what());
        out.put('\n');
        return out.flush() ? 0 : 2;
    } catch (const CLI::ParseError& error) {
        return usageError(line.app, error, err);
    }

    const std::size_t row = line.given();
    const Settings settings = line.settingsOf(row);
    if (settings.byteOrderMark && settings.format != OutputFormat::csv) {
        err << programName << ": --bom needs --format csv\n" << usageHint();
        return 2;
    }
    LoadResult loaded;
    const int status =
        commandTable[row].run({pharmacy, loaded, settings, line.arguments, out, err});
    if (!out.flush()) {
        err << programName << ": the output could not be written: " << std::strerror(out.error())
            << '\n';
        return 2;
    }
    return status;
}

} // namespace

int runCommandLine(const std::vector<std::string>& arguments, OutputBuffer& out,
                   std::ostream& err) {
    Catalogue pharmacy;
    return runCommandLine(arguments, out, err, pharmacy);
}

int runCommandLine(const std::vector<std::string>& arguments, OutputBuffer& out, std::ostream& err,
                   Catalogue& pharmacy) {
    // What a command does not tell itself (the memory running out, mostly)
    // ends the run with one line and status 2, its output gathered so far unwritten.
    try {
        return parseAndRun(arguments, out, err, pharmacy);
    } catch (const std::bad_alloc&) {
        err << programName << ": " << std::strerror(ENOMEM) << '\n';
    } catch (const std::exception& error) {
        err << programName << ": " << error.what() << '\n';
    }
    return 2;
}
