#include "commands.h"

#include "dates.h"
#include "ledger_command.h"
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
    const std::uint64_t replaced =
        writeRows<Row>(out, settings.format, settings.byteOrderMark, columns, rows, order);
    if (replaced > 0) {
        err << programName << ": " << replaced << (replaced == 1 ? " text" : " texts")
            << " not valid UTF-8: the invalid bytes are written as U+FFFD\n";
    }
    return rows.size();
}

enum class Command { expiring, lot, stock, check, exportLots, exportDrugs, ledger };

const char* const footer =
    "Exit status: 0 when something was listed (check: the file is clean), 1 when nothing "
    "matched (check: there are findings), 2 on a usage error or a database file that cannot "
    "be read.";

} // namespace

int runPharmacyDb(const std::vector<std::string>& arguments, OutputBuffer& out, std::ostream& err) {
    Pharmacy pharmacy;
    return runPharmacyDb(arguments, out, err, pharmacy);
}

int runPharmacyDb(const std::vector<std::string>& arguments, OutputBuffer& out, std::ostream& err,
                  Pharmacy& pharmacy) {
    CLI::App app("Reports on the pharmacy's database file, which it reads and never writes.",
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
        exportLotsOptions, exportDrugsOptions, ledgerOptions;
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
                 "trailing-bytes, invalid-utf8, ledger-broken, ledger-mismatch, ledger-missing");
    CLI::Option* ledgerRequired =
        check->add_flag("--ledger")->description("A missing ledger is a finding (ledger-missing)");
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
    LedgerQuery ledgerQuery;
    std::string since, until, ledgerDrug, ledgerLot, ledgerUser;
    CLI::App* ledger = app.add_subcommand(
        "ledger", "The stock ledger's entries in order: who changed what and when. Columns: "
                  "time,user,program,pid,operation,drug,lot,boxes,left,detail");
    CLI::Option* sinceOption = ledger->add_option("--since", since, "Entries from this day on")
                                   ->type_name("yyyy/mm/dd")
                                   ->check(dateValidator);
    CLI::Option* untilOption = ledger->add_option("--until", until, "Entries up to this day")
                                   ->type_name("yyyy/mm/dd")
                                   ->check(dateValidator);
    CLI::Option* drugOption =
        ledger->add_option("--drug", ledgerDrug, "Entries of this drug, exactly")
            ->type_name("NAME");
    CLI::Option* lotOption =
        ledger->add_option("--lot", ledgerLot, "Entries of this lot id, exactly")->type_name("ID");
    CLI::Option* userOption =
        ledger->add_option("--user", ledgerUser, "Entries of this user")->type_name("NAME");
    CLI::Option* head = ledger->add_flag("--head")->description(
        "Only the SHA-256 of the last line, which pins the whole chain up to it");
    addCommonOptions(*ledger, ledgerOptions);
    for (CLI::App* command :
         {expiring, lot, stock, check, exporting, exportLots, exportDrugs, ledger}) {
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
        {ledger, Command::ledger, &ledgerOptions},
    };
    const auto given =
        std::ranges::find_if(commands, [](const auto& c) { return c.app->parsed(); });
    const Command command = given->command;
    const CommonOptions* commandOptions = given->options;
    const Settings settings = exporting->parsed()
                                  ? settingsFrom({&before, &exportOptions, commandOptions})
                                  : settingsFrom({&before, commandOptions});
    if (settings.byteOrderMark && settings.format != OutputFormat::csv) {
        err << programName << ": --bom needs --format csv\n" << usageHint();
        return 2;
    }

    if (command == Command::ledger) {
        // The ledger alone: the database file is not read.
        int listed = 0;
        if (head->count() > 0) {
            const std::optional<std::string> last = ledgerHead(settings.file, err);
            if (!last) {
                return 2;
            }
            out.write(*last);
            out.put('\n');
        } else {
            const auto given = [](const CLI::Option* option, const std::string& value) {
                return option->count() > 0 ? std::optional(value) : std::nullopt;
            };
            ledgerQuery.since = sinceOption->count() > 0 ? readDate(since) : std::nullopt;
            ledgerQuery.until = untilOption->count() > 0 ? readDate(until) : std::nullopt;
            ledgerQuery.drug = given(drugOption, ledgerDrug);
            ledgerQuery.lot = given(lotOption, ledgerLot);
            ledgerQuery.user = given(userOption, ledgerUser);
            const std::optional<std::vector<LedgerRow>> rows =
                ledgerRows(settings.file, ledgerQuery, err);
            if (!rows) {
                return 2;
            }
            listed = writeReport(out, settings, ledgerColumns(), *rows, err) > 0 ? 0 : 1;
        }
        if (!out.flush()) {
            err << programName
                << ": the output could not be written: " << std::strerror(out.error()) << '\n';
            return 2;
        }
        return listed;
    }

    const QuietConsole quiet;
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
    case Command::check: {
        std::vector<Finding> findings = checkCatalogue(pharmacy, loaded.trailingBytes, today());
        std::ranges::move(checkLedger(settings.file, ledgerRequired->count() > 0),
                          std::back_inserter(findings));
        status = writeReport(out, settings, findingColumns(), findings, err) > 0 ? 1 : 0;
        break;
    }
    case Command::ledger:
        break;
    case Command::exportLots:
        status =
            writeReport(out, settings, exportLotColumns(), everyLot(pharmacy), err) > 0 ? 0 : 1;
        break;
    case Command::exportDrugs:
        status =
            writeReport(out, settings, exportDrugColumns(), everyDrug(pharmacy), err) > 0 ? 0 : 1;
        break;
    }
    if (!out.flush()) {
        err << programName << ": the output could not be written: " << std::strerror(out.error())
            << '\n';
        return 2;
    }
    return status;
}
