#include "commands.h"

#include "command_table.h"
#include "program_name.h"
#include "store/catalogue.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#ifndef PHARMACY_VERSION
// Stands in when the build defines no version: --version then prints "pharmacy-db unknown".
#define PHARMACY_VERSION "unknown"
#endif

namespace {

// The options every command takes, as given at one place of the command line
// (before the command's name, or after it).
struct CommonOptions {
    // CLI11 keeps references to these strings and writes to them during the parse, so an object
    // must stay at its address once addCommonOptions has seen it.
    std::string file;
    std::string format;
    std::string today;
    // Set by addCommonOptions. Their count() tells whether the option was given at this place,
    // which the strings alone cannot tell.
    CLI::Option* fileOption = nullptr;
    CLI::Option* formatOption = nullptr;
    CLI::Option* todayOption = nullptr;
    CLI::Option* bomOption = nullptr;
};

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
                              ->check(dateValidator());
}

Settings settingsFrom(std::initializer_list<const CommonOptions*> levels) {
    Settings settings;
    std::string format = "table";
    for (const CommonOptions* level : levels) {
        if (level->fileOption->count() > 0) {
            settings.file = level->file;
        }
        if (level->formatOption->count() > 0) {
            format = level->format;
            settings.formatGiven = true;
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

const char* const footer =
    "Exit status: 0 when something was listed or written (check: the file is clean), 1 when "
    "nothing matched or nothing was to change (check: there are findings), 2 on a usage error, "
    "a database file that cannot be read, a bad row or a failed save. Only receive, import "
    "drugs, arrange, count, remove and ledger --acknowledge write, the last to the ledger "
    "alone; push and chain init write to the chain's PostgreSQL database alone, and report "
    "writes its page alone; every other command only reads.";

// The command line as the table makes it: a subcommand a row, each with the
// common options, so that they may be given after its name too.
struct CommandLine {
    CLI::App app{"Reports on the pharmacy's database file, and deliveries and stock-takes "
                 "received into it from CSV.",
                 std::string(programName)};
    CommonOptions before;
    std::vector<CLI::App*> commands = std::vector<CLI::App*>(commandTable.size());
    std::vector<CommonOptions> options = std::vector<CommonOptions>(commandTable.size());
    CommandArguments arguments;

    CommandLine() {
        app.footer(footer);
        app.set_version_flag("--version", std::string(programName) + " " + PHARMACY_VERSION);
        app.require_subcommand(1);
        addCommonOptions(app, before);
        for (std::size_t row = 0; row < commandTable.size(); ++row) {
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
        return static_cast<std::size_t>(group - commandTable.begin());
    }

    // The command given (the parse has required one), and its settings: each
    // common option as given last, before the command, after its group, after it.
    std::size_t given() const {
        for (std::size_t row = 0; row < commandTable.size(); ++row) {
            if (commandTable[row].run != nullptr && commands[row]->parsed()) {
                return row;
            }
        }
        return commandTable.size();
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
    // CLI11 reports the missing subcommand before the words left over, so a mistyped command
    // arrives as a RequiredError. A line such as "stok" then gives "unknown command: stok" instead
    // of a demand for a subcommand. With no word left over, the library's own message is shown.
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
