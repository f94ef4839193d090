/*
 * Parses the arguments of a reporting command, runs one report on the database file and returns
 * the exit status. The common options are registered at the top level and again on each
 * subcommand, and settingsFrom merges them once the parse is done. The lot command collects its
 * rows through a visitor while the file is read; the others first load the catalogue into a
 * Pharmacy. Rows go through writeReport into the output buffer, and complaints go to err. The
 * number of rows decides between status 0 and 1, but only after the buffer has been flushed.
 */
#include "db_command_line.h"

#include "database_file.h"
#include "db_dates.h"
#include "db_reports.h"
#include "pharmacy.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <iostream>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#ifndef PHARMACY_VERSION
// Stands in when the build defines no version; it must be a string, as it is appended to the text
// of --version.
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
    // The pointers belong to the CLI::App and are valid only while it lives. Their count() tells
    // whether an option was given at this level, which the strings alone cannot.
    CLI::Option* fileOption = nullptr;
    CLI::Option* formatOption = nullptr;
    CLI::Option* todayOption = nullptr;
    CLI::Option* bomOption = nullptr;
};

// CLI11 takes an empty result as acceptance and any other text as the error message.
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
        // from_chars accepts a minus sign, so without this test "-0" would pass as 0.
        const bool digitsOnly = !text.empty() && text[0] != '-' && text[0] != '+';
        // A number too large for 64 bits sets error; trailing text, as in "30d", leaves stop
        // before end.
        if (!digitsOnly || error != std::errc() || stop != end) {
            return "not a number of days (0 or more): " + text;
        }
        text = std::to_string(days);
        return "";
    },
    "");

// The parse writes into `options` later, through references bound here, so the struct must stay in
// place until the parse is over.
void addCommonOptions(CLI::App& app, CommonOptions& options) {
    // An option given twice counts as given last, at one place as across places.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    options.fileOption =
        app.add_option("--file", options.file, "The database file (default: pharmacy.cereal)")
            ->type_name("PATH");
    // The check lets only these three names through, which is why settingsFrom can treat whatever
    // is neither csv nor jsonl as table.
    options.formatOption =
        app.add_option("--format", options.format,
                       "table (aligned columns, the default), csv (RFC 4180) or jsonl "
                       "(JSON Lines)")
            ->type_name("FORMAT")
            ->check(CLI::IsMember({"table", "csv", "jsonl"}));
    // No variable is bound to the flag: its count() is all that settingsFrom looks at.
    options.bomOption =
        app.add_flag("--bom")->description("With --format csv: a UTF-8 byte-order mark first");
    // The check only accepts or refuses the text; settingsFrom reads the date from it again.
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
    // Empty when --today was not given; the local date is then asked for when a report needs it.
    std::optional<std::chrono::year_month_day> today;
};

// `levels` must run from the outermost to the innermost, since a later level overrides an earlier
// one, and only for the options given there. "--file a --format csv lot X --format jsonl" gives
// file a and format jsonl.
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
        // A mark asked for at one level stays on: no later level clears it.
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
    // A stream with a null buffer has badbit set, so output to it is dropped until the destructor
    // puts the saved buffer back. The object is not copyable, so the buffer is restored once.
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

// Reads the file with `read` (a load, or a visit of its records); false, with
// the reason told, when it cannot be read.
template <class Read>
bool readDatabase(const std::string& file, LoadResult& result, std::ostream& err, Read read) {
    // A load or visit reports a missing file through its outcome, but other read failures by
    // throwing, so both ways are handled here.
    try {
        result = read(file);
    } catch (const std::exception& error) {
        err << error.what() << '\n'
            << programName << ": " << file << ": the database file could not be read";
        struct stat status {};
        // loadDatabase treats a file it cannot open as empty, so its exception only tells of
        // missing bytes. access finds the reason behind it, such as a refused permission, and a
        // directory that is readable is caught by the stat after it.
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

// Returns the number of rows, which the callers turn into the exit status. Replaced texts are only
// a warning on err and leave the status as it is.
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

// One value for each command that produces a report; export is only a group, so it has none.
enum class Command { expiring, lot, stock, check, exportLots, exportDrugs };

const char* const footer =
    "Exit status: 0 when something was listed (check: the file is clean), 1 when nothing "
    "matched (check: there are findings), 2 on a usage error or a database file that cannot "
    "be read.";

} // namespace

// Runs with a catalogue of its own that goes when the run returns; the overload below leaves the
// loaded one with the caller.
int runPharmacyDb(const std::vector<std::string>& arguments, OutputBuffer& out, std::ostream& err) {
    Pharmacy pharmacy;
    return runPharmacyDb(arguments, out, err, pharmacy);
}

// Declares the commands, parses, settles the options, reads the file, then reports. A step that
// fails returns 2 at once, so a file that cannot be read yields no rows.
int runPharmacyDb(const std::vector<std::string>& arguments, OutputBuffer& out, std::ostream& err,
                  Pharmacy& pharmacy) {
    CLI::App app("Reports on the pharmacy's database file, which it reads and never writes.",
                 std::string(programName));
    app.footer(footer);
    app.set_version_flag("--version", std::string(programName) + " " + PHARMACY_VERSION);
    app.require_subcommand(1);
    CommonOptions before;
    addCommonOptions(app, before);

    // Bound by reference to options below; 30 stays when --within is not given.
    std::int64_t withinDays = 30;
    std::string lotId;
    std::string stockName;

    // Each level needs its own struct: with a shared one, the second registration would overwrite
    // the option pointers of the first and settingsFrom could not tell the levels apart.
    CommonOptions expiringOptions, lotOptions, stockOptions, checkOptions, exportOptions,
        exportLotsOptions, exportDrugsOptions;
    CLI::App* expiring = app.add_subcommand(
        "expiring", "Lots that expire within DAYS days, or have expired, soonest first; then "
                    "every lot whose expiration date cannot be read (status bad-date). Columns: "
                    "status,days_left,expiration,drug,lot,boxes,laboratory");
    // transform, unlike check, keeps the text as the validator rewrote it, so the conversion sees
    // "10" when "010" was typed.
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
    // "export" alone is a usage error: it needs lots or drugs after it.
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
    for (CLI::App* command : {expiring, lot, stock, check, exporting, exportLots, exportDrugs}) {
        // --version after the command's name is the tool's.
        command->fallthrough();
    }

    try {
        // CLI11 takes a vector of arguments last first.
        std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
        app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        // The help and version exceptions derive from CLI::ParseError, so their handlers must come
        // before the general one, which would report them as usage errors.
        out.write(app.help());
        return out.flush() ? 0 : 2;
    } catch (const CLI::CallForVersion& version) {
        out.write(version.what());
        out.put('\n');
        return out.flush() ? 0 : 2;
    } catch (const CLI::ParseError& error) {
        // A word where a command belongs is left over, not matched: name it.
        const std::vector<std::string> leftOver = app.remaining();
        // A RequiredError can also mean that nothing was typed where something is needed; only
        // with a word left over is that word blamed. "foo" as the sole argument gives "unknown
        // command: foo", and "--foo" gives "unknown option: --foo".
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
    };
    // The group export is not in the table, but it requires one of its two subcommands, so a
    // successful parse always leaves an entry to find.
    const auto given =
        std::ranges::find_if(commands, [](const auto& c) { return c.app->parsed(); });
    const Command command = given->command;
    const CommonOptions* commandOptions = given->options;
    // Under export there are three places for the common options, passed from the outermost
    // inwards.
    const Settings settings = exporting->parsed()
                                  ? settingsFrom({&before, &exportOptions, commandOptions})
                                  : settingsFrom({&before, commandOptions});
    // Tested on the merged settings because the two options may stand at different places: "--bom
    // lot X --format csv" is accepted.
    if (settings.byteOrderMark && settings.format != OutputFormat::csv) {
        err << programName << ": --bom needs --format csv\n" << usageHint();
        return 2;
    }

    // Covers the reading and the reports, until the function returns.
    const QuietConsole quiet;
    LoadResult loaded;
    // These commands read the file's records as they pass, loading none.
    const auto visit = [&](CatalogueVisitor& visitor) {
        return readDatabase(settings.file, loaded, err,
                            [&](const std::string& file) { return visitDatabase(visitor, file); });
    };
    // The lot command reads the file in its own case below, where the visitor that gathers its
    // rows exists, and leaves `pharmacy` untouched.
    const bool visits = command == Command::lot;
    if (!visits && !readDatabase(settings.file, loaded, err, [&](const std::string& file) {
            return loadDatabase(pharmacy, file);
        })) {
        return 2;
    }
    // A function, so that the local date is asked for only by the commands that count days.
    const auto today = [&] { return settings.today ? *settings.today : localToday(); };

    int status = 0;
    switch (command) {
    case Command::expiring: {
        const ExpiringQuery query{today(), withinDays, all->count() > 0};
        // Kept in a variable because writeReport takes the order as a span, which does not own the
        // numbers it points to.
        const ExpiringListing listing = expiringListing(pharmacy, query);
        status = writeReport(out, settings, expiringColumns(), listing.rows, err, listing.order) > 0
                     ? 0
                     : 1;
        break;
    }
    case Command::lot: {
        LotSearch search(lotId);
        // When the read fails partway, matches already gathered are not written.
        if (!visit(search)) {
            return 2;
        }
        status = writeReport(out, settings, lotColumns(), search.rows, err) > 0 ? 0 : 1;
        break;
    }
    case Command::stock: {
        // count() tells a NAME that was left out, which means every drug, from one given as an
        // empty text.
        const auto wanted = name->count() > 0 ? std::optional(stockName) : std::nullopt;
        status =
            writeReport(out, settings, stockColumns(), stockOf(pharmacy, wanted), err) > 0 ? 0 : 1;
        break;
    }
    case Command::check:
        // The status is the other way round here: a row is a finding, so rows give 1 and none
        // gives 0. The trailing bytes come from the load: a file of 1000 bytes whose record takes
        // 990 has 10.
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
    }
    // Rows may still be in the buffer, so a failure such as a full disk can first show here; it
    // replaces the report's status with 2.
    if (!out.flush()) {
        err << programName << ": the output could not be written: " << std::strerror(out.error())
            << '\n';
        return 2;
    }
    return status;
}
