#include "commands.h"

#include "dates.h"
#include "import_drugs.h"
#include "receive.h"
#include "reports.h"
#include "store/catalogue.h"
#include "store/database_file.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <iostream>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#ifndef PHARMACY_VERSION
#define PHARMACY_VERSION "unknown"
#endif

namespace {

constexpr std::string_view programName = "pharmacy-db";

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

// The records print "Closing application" as the menu's catalogue goes; the
// data of this command goes through its own buffer, and std::cout stays quiet.
class QuietConsole {
public:
    QuietConsole() : saved(std::cout.rdbuf(nullptr)) {}
    QuietConsole(const QuietConsole&) = delete;
    QuietConsole& operator=(const QuietConsole&) = delete;
    ~QuietConsole() {
        std::cout.rdbuf(saved);
        std::cout.clear();
    }

private:
    std::streambuf* saved;
};

std::string usageHint() {
    return "Run '" + std::string(programName) + " --help' for more information.\n";
}

// Loads the file; false, with the reason told, when it cannot be read.
bool load(Pharmacy& pharmacy, const std::string& file, LoadResult& result, std::ostream& err) {
    try {
        result = loadDatabase(pharmacy, file);
    } catch (const std::exception& error) {
        err << error.what() << '\n'
            << programName << ": " << file << ": the database file could not be read";
        struct stat status {};
        if (::access(file.c_str(), R_OK) != 0) {
            err << " (" << std::strerror(errno) << ')';
        } else if (::stat(file.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
            err << " (not a regular file)";
        }
        err << '\n';
        return false;
    }
    if (result.outcome == LoadOutcome::fileMissing) {
        err << programName << ": " << file << ": no such database file\n";
        return false;
    }
    return true;
}

template <class Row>
std::size_t writeReport(OutputBuffer& out, const Settings& settings,
                        std::span<const Column<Row>> columns, const std::vector<Row>& rows,
                        std::ostream& err, std::span<const std::size_t> order = {}) {
    reportReplacedTexts(
        writeRows<Row>(out, settings.format, settings.byteOrderMark, columns, rows, order), err);
    return rows.size();
}

enum class Command { expiring, lot, stock, check, exportLots, exportDrugs, receive, importDrugs };

const char* const footer =
    "Exit status: 0 when something was listed (check: the file is clean; receive and import: "
    "the rows went in, or a dry run listed them), 1 when nothing matched (check: there are "
    "findings; receive and import: no row to add), 2 on a usage error, a database file that "
    "cannot be read, a bad row or a failed save. Only receive and import write the database "
    "file; the other commands only read it.";

} // namespace

int runPharmacyDb(const std::vector<std::string>& arguments, OutputBuffer& out, std::ostream& err) {
    Pharmacy pharmacy;
    return runPharmacyDb(arguments, out, err, pharmacy);
}

int runPharmacyDb(const std::vector<std::string>& arguments, OutputBuffer& out, std::ostream& err,
                  Pharmacy& pharmacy) {
    CLI::App app("Reports on the pharmacy's database file, and deliveries and stock-takes "
                 "received into it from CSV.",
                 std::string(programName));
    app.footer(footer);
    app.set_version_flag("--version", std::string(programName) + " " + PHARMACY_VERSION);
    app.require_subcommand(1);
    CommonOptions before;
    addCommonOptions(app, before);

    std::int64_t withinDays = 30;
    std::string lotId;
    std::string stockName;

    CommonOptions expiringOptions, lotOptions, stockOptions, checkOptions, exportOptions,
        exportLotsOptions, exportDrugsOptions;
    CLI::App* expiring = app.add_subcommand(
        "expiring", "Lots that expire within DAYS days, or have expired, soonest first; then "
                    "every lot whose expiration date cannot be read (status bad-date). Columns: "
                    "status,days_left,expiration,drug,lot,boxes,laboratory");
    expiring
        ->add_option("--within", withinDays,
                     "Days after today (default 30; 0: expired or expiring today)")
        ->type_name("DAYS")
        ->transform(daysValidator);
    CLI::Option* all = expiring->add_flag("--all")->description("Also the lots of 0 boxes");
    addCommonOptions(*expiring, expiringOptions);

    CLI::App* lot = app.add_subcommand(
        "lot", "Every lot whose id is ID, across all drugs, for a recall. Columns: "
               "drug,lot,manufacture,expiration,boxes,sale_order,laboratory,authorisation");
    lot->add_option("ID", lotId, "The lot id, exactly")->required()->type_name("");
    addCommonOptions(*lot, lotOptions);

    CLI::App* stock = app.add_subcommand(
        "stock", "Lots and boxes of each drug, or of the first drug named NAME. Columns: "
                 "drug,lots,boxes,earliest_expiration,laboratory");
    CLI::Option* name =
        stock->add_option("NAME", stockName, "The drug's name, exactly")->type_name("");
    addCommonOptions(*stock, stockOptions);

    CLI::App* check = app.add_subcommand(
        "check", "Audits the file, one finding a line. Columns: code,drug,lot,detail. Codes: "
                 "unsorted-catalogue, duplicate-name, duplicate-lot, lot-name-mismatch, "
                 "negative-boxes, bad-date, expiry-before-manufacture, expired-with-stock, "
                 "trailing-bytes, invalid-utf8");
    addCommonOptions(*check, checkOptions);

    CLI::App* exporting = app.add_subcommand("export", "Every lot, or every drug");
    exporting->require_subcommand(1);
    addCommonOptions(*exporting, exportOptions);
    CLI::App* exportLots = exporting->add_subcommand(
        "lots", "Every lot in catalogue order. Columns: drug,lot,manufacture,expiration,boxes");
    addCommonOptions(*exportLots, exportLotsOptions);
    CLI::App* exportDrugs = exporting->add_subcommand(
        "drugs", "Every drug in catalogue order. Columns: name,form,composition,indications,"
                 "administration,contraindications,laboratory,laboratory_address,authorisation,"
                 "first_authorisation,renewal,lots,boxes");
    addCommonOptions(*exportDrugs, exportDrugsOptions);

    std::string receiveFile, importFile;
    CommonOptions receiveOptions, importOptions, importDrugsOptions;
    CLI::App* receive = app.add_subcommand(
        "receive", "Adds one lot a row of FILE.csv (- for standard input), its columns by name: "
                   "drug,lot,manufacture,expiration,boxes; every row checked before any is "
                   "written. Writes the database file.");
    receive->add_option("FILE", receiveFile, "The CSV file")->required()->type_name("");
    CLI::Option* receiveDryRun =
        receive->add_flag("--dry-run")
            ->description("Checks and lists the lots as the lot command does; writes nothing");
    CLI::Option* append =
        receive->add_flag("--append")
            ->description("Each lot after its drug's other lots, not in expiration order");
    CLI::Option* allowSameId = receive->add_flag("--allow-same-id")
                                   ->description("A lot id that the drug holds already, or twice");
    addCommonOptions(*receive, receiveOptions);

    CLI::App* importing = app.add_subcommand("import", "Adds drug descriptions");
    importing->require_subcommand(1);
    addCommonOptions(*importing, importOptions);
    CLI::App* importDrugs = importing->add_subcommand(
        "drugs", "Adds one description a row of FILE.csv (- for standard input), in the columns "
                 "of export drugs (lots and boxes ignored); starts a database file where there "
                 "is none. Writes the database file.");
    importDrugs->add_option("FILE", importFile, "The CSV file")->required()->type_name("");
    CLI::Option* importDryRun =
        importDrugs->add_flag("--dry-run")
            ->description("Checks and lists the descriptions as export drugs does; writes nothing");
    CLI::Option* skipExisting =
        importDrugs->add_flag("--skip-existing")
            ->description("A name already in the catalogue, or met before in the file, left out");
    addCommonOptions(*importDrugs, importDrugsOptions);

    for (CLI::App* command : {expiring, lot, stock, check, exporting, exportLots, exportDrugs,
                              receive, importing, importDrugs}) {
        // --version after the command's name is the tool's.
        command->fallthrough();
    }

    try {
        std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
        app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        out.write(app.help());
        return out.flush() ? 0 : 2;
    } catch (const CLI::CallForVersion& version) {
        out.write(version.what());
        out.put('\n');
        return out.flush() ? 0 : 2;
    } catch (const CLI::ParseError& error) {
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

    // The parse has required one command: the one given.
    const struct {
        const CLI::App* app;
        Command command;
        const CommonOptions* options;
    } commands[] = {
        {expiring, Command::expiring, &expiringOptions},
        {lot, Command::lot, &lotOptions},
        {stock, Command::stock, &stockOptions},
        {check, Command::check, &checkOptions},
        {exportLots, Command::exportLots, &exportLotsOptions},
        {exportDrugs, Command::exportDrugs, &exportDrugsOptions},
        {receive, Command::receive, &receiveOptions},
        {importDrugs, Command::importDrugs, &importDrugsOptions},
    };
    const auto given =
        std::ranges::find_if(commands, [](const auto& c) { return c.app->parsed(); });
    const Command command = given->command;
    const CommonOptions* commandOptions = given->options;
    const Settings settings =
        exporting->parsed()   ? settingsFrom({&before, &exportOptions, commandOptions})
        : importing->parsed() ? settingsFrom({&before, &importOptions, commandOptions})
                              : settingsFrom({&before, commandOptions});
    if (settings.byteOrderMark && settings.format != OutputFormat::csv) {
        err << programName << ": --bom needs --format csv\n" << usageHint();
        return 2;
    }

    const QuietConsole quiet;
    if (command == Command::receive || command == Command::importDrugs) {
        const bool receiving = command == Command::receive;
        const WriteRun run{settings.file, CsvInput{receiving ? receiveFile : importFile},
                           (receiving ? receiveDryRun : importDryRun)->count() > 0, settings.format,
                           settings.byteOrderMark};
        const int status =
            receiving ? runReceive(run, {append->count() > 0, allowSameId->count() > 0}, pharmacy,
                                   out, err)
                      : runImportDrugs(run, {skipExisting->count() > 0}, pharmacy, out, err);
        if (!out.flush()) {
            err << programName
                << ": the output could not be written: " << std::strerror(out.error()) << '\n';
            return 2;
        }
        return status;
    }
    LoadResult loaded;
    if (!load(pharmacy, settings.file, loaded, err)) {
        return 2;
    }
    const auto today = [&] { return settings.today ? *settings.today : localToday(); };

    int status = 0;
    switch (command) {
    case Command::expiring: {
        const ExpiringQuery query{today(), withinDays, all->count() > 0};
        const ExpiringListing listing = expiringListing(pharmacy, query);
        status = writeReport(out, settings, expiringColumns(), listing.rows, err, listing.order) > 0
                     ? 0
                     : 1;
        break;
    }
    case Command::lot:
        status =
            writeReport(out, settings, lotColumns(), lotsWithId(pharmacy, lotId), err) > 0 ? 0 : 1;
        break;
    case Command::stock: {
        const auto wanted = name->count() > 0 ? std::optional(stockName) : std::nullopt;
        status =
            writeReport(out, settings, stockColumns(), stockOf(pharmacy, wanted), err) > 0 ? 0 : 1;
        break;
    }
    case Command::check:
        status = writeReport(out, settings, findingColumns(),
                             checkCatalogue(pharmacy, loaded.trailingBytes, today()), err) > 0
                     ? 1
                     : 0;
        break;
    case Command::exportLots:
        status =
            writeReport(out, settings, exportLotColumns(), everyLot(pharmacy), err) > 0 ? 0 : 1;
        break;
    case Command::exportDrugs:
        status =
            writeReport(out, settings, exportDrugColumns(), everyDrug(pharmacy), err) > 0 ? 0 : 1;
        break;
    case Command::receive:
    case Command::importDrugs:
        break; // run above, before any load
    }
    if (!out.flush()) {
        err << programName << ": the output could not be written: " << std::strerror(out.error())
            << '\n';
        return 2;
    }
    return status;
}
