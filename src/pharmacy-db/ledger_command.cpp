#include "ledger_command.h"

#include "command_table.h"
#include "dates.h"
#include "program_name.h"
#include "store/description_search.h"
#include "store/ledger_file.h"
#include "store/save_lock.h"
#include "suggestions.h"
#include "text.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <unordered_set>

void sayLedgerUnreadable(const std::string& ledger, std::ostream& err) {
    err << programName << ": " << ledger << ": "
        << (errno == ENOENT ? std::string("no ledger") : std::strerror(errno)) << '\n';
}

namespace {

// yyyy-mm-dd, as an entry's time begins.
std::string isoDate(const std::chrono::year_month_day& date) {
    std::array<char, 16> text{};
    // Zero padding makes text order equal date order, so 2024-02-09 sorts before 2024-02-10 and
    // days can be compared as strings.
    std::snprintf(text.data(), text.size(), "%04d-%02u-%02u", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
    return text.data();
}

// Without totals the entry's own detail stands alone. With them the counts come first, as in
// "descriptions=3 lots=5 boxes=40", after the hash if there is one and before any detail.
std::string shownDetail(const LedgerEntry& entry) {
    if (!entry.totals) {
        return entry.detail.value_or("");
    }
    std::string detail;
    if (entry.sha256) {
        detail = "sha256=" + *entry.sha256 + ' ';
    }
    detail += "descriptions=" + std::to_string(entry.totals->descriptions) +
              " lots=" + std::to_string(entry.totals->lots) +
              " boxes=" + std::to_string(entry.totals->boxes);
    if (entry.detail) {
        detail += ' ' + *entry.detail;
    }
    return detail;
}

// The cell views the text inside the optional, so the row must outlive it.
Cell textCell(const std::optional<std::string>& text) {
    return text ? Cell(std::string_view(*text)) : Cell();
}

// A count of 0 is still a number; only an absent one gives the default cell.
Cell numberCell(const std::optional<std::int64_t>& number) {
    return number ? Cell(*number) : Cell();
}

} // namespace

namespace {
std::string breakAt(std::uint64_t line, const std::string& reason) {
    return "line " + std::to_string(line) +
           (line == 1 ? ", the first line: " : ", after line " + std::to_string(line - 1) + ": ") +
           reason;
}
} // namespace

std::string ledgerBreakDetail(const LedgerReading& reading) {
    return breakAt(reading.brokenLine, reading.brokenReason);
}

LedgerRow ledgerRowOf(LedgerRecord&& record) {
    std::string detail = shownDetail(record.entry);
    return {std::move(record), std::move(detail)};
}

std::span<const Column<LedgerRow>> ledgerColumns() {
    // Static, because the returned span points into this array after the call ends.
    static constexpr std::array<Column<LedgerRow>, 10> columns{{
        {"time", [](const LedgerRow& r) -> Cell { return std::string_view(r.record.stamp.time); }},
        {"user", [](const LedgerRow& r) -> Cell { return std::string_view(r.record.stamp.user); }},
        {"program",
         [](const LedgerRow& r) -> Cell { return std::string_view(r.record.stamp.program); }},
        {"pid", [](const LedgerRow& r) -> Cell { return r.record.stamp.pid; }},
        {"operation",
         [](const LedgerRow& r) -> Cell { return std::string_view(r.record.entry.operation); }},
        {"drug", [](const LedgerRow& r) { return textCell(r.record.entry.drug); }},
        {"lot", [](const LedgerRow& r) { return textCell(r.record.entry.lot); }},
        {"boxes", [](const LedgerRow& r) { return numberCell(r.record.entry.boxes); }},
        {"left", [](const LedgerRow& r) { return numberCell(r.record.entry.left); }},
        {"detail",
         [](const LedgerRow& r) -> Cell {
             return r.detail.empty() ? Cell() : Cell(std::string_view(r.detail));
         }},
    }};
    return columns;
}

std::optional<std::vector<LedgerRow>> ledgerRows(const std::string& databasePath,
                                                 const LedgerQuery& query, std::ostream& err) {
    const std::string ledger = ledgerFileName(databasePath);
    const std::string since = query.since ? isoDate(*query.since) : "";
    const std::string until = query.until ? isoDate(*query.until) : "";
    const auto matches = [&](const LedgerRecord& record) {
        const std::string_view day = std::string_view(record.stamp.time).substr(0, 10);
        const LedgerEntry& entry = record.entry;
        return (!query.since || day >= since) && (!query.until || day <= until) &&
               (!query.drug || entry.drug == query.drug) &&
               (!query.lot || entry.lot == query.lot) &&
               (!query.user || record.stamp.user == *query.user);
    };
    std::vector<LedgerRow> rows;
    // The drugs the ledger names, each once in the order first named: what
    // a --drug that names none is offered, removed drugs included.
    bool drugNamed = false;
    std::vector<std::string> drugs;
    std::unordered_set<std::string> seen;
    const std::optional<LedgerReading> reading = readLedgerFrom(
        ledger,
        [&](LedgerRecord&& record) {
            if (query.drug && !drugNamed && record.entry.drug) {
                drugNamed = *record.entry.drug == *query.drug;
                if (seen.insert(*record.entry.drug).second) {
                    drugs.push_back(*record.entry.drug);
                }
            }
            if (matches(record)) {
                rows.push_back(ledgerRowOf(std::move(record)));
            }
        },
        true);
    if (!reading) {
        sayLedgerUnreadable(ledger, err);
        return std::nullopt;
    }
    // Every entry is listed, after a broken line too; each such line is told.
    for (const auto& [line, reason] : reading->breaks) {
        err << programName << ": " << ledger << ": " << breakAt(line, reason) << '\n';
    }
    if (reading->breaks.size() < reading->brokenLines) {
        err << programName << ": " << ledger << ": more broken lines after these\n";
    }
    if (query.drug && !drugNamed) {
        SuggestionSearch search(*query.drug);
        for (const std::string& drug : drugs) {
            search.offerName(drug);
        }
        tellSuggestions(search.names(), err);
    }
    return rows;
}

std::optional<std::string> ledgerHead(const std::string& databasePath, std::ostream& err) {
    const std::string ledger = ledgerFileName(databasePath);
    // Only the last line counts: found from the end, not by reading the chain.
    std::optional<std::string> head = lastLedgerLineSha256(ledger);
    if (!head) {
        sayLedgerUnreadable(ledger, err);
    }
    return head;
}

namespace {

// A line number as given: decimal digits only, 1 or more.
std::optional<std::uint64_t> lineNumber(std::string_view text) {
    std::uint64_t line = 0;
    const char* end = text.data() + text.size();
    const bool digitsOnly =
        !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
    const auto [stop, error] = std::from_chars(text.data(), end, line);
    if (!digitsOnly || error != std::errc() || stop != end || line == 0) {
        return std::nullopt;
    }
    return line;
}

} // namespace

int acknowledgeLedgerLine(const std::string& databasePath, std::string_view line,
                          const std::optional<std::string>& note, std::ostream& err) {
    const std::string ledger = ledgerFileName(databasePath);
    const auto refuse = [&err](const std::string& reason) {
        err << programName << ": " << reason << '\n';
        return 2;
    };
    const std::optional<std::uint64_t> number = lineNumber(line);
    if (!number) {
        return refuse("not a line number (1 or more): " + std::string(line));
    }
    if (!note || note->empty()) {
        return refuse("--acknowledge needs a --note that says why");
    }
    if (holdsControlCharacter(*note)) {
        return refuse("the note holds a control character");
    }
    // Neither the lock file nor the ledger is made for a ledger that is not there.
    if (!lastLedgerLineSha256(ledger)) {
        sayLedgerUnreadable(ledger, err);
        return 2;
    }
    // The lines are counted, and the entry appended, while no save can append.
    const SaveLock lock = SaveLock::take(databasePath);
    if (lock.outcome() == SaveLock::Outcome::failed) {
        return refuse(ledger + ": nothing was written (" + lock.message() + ")");
    }
    if (!lock.message().empty()) {
        err << lock.message() << '\n';
    }
    const std::optional<LedgerReading> reading = readLedgerFrom(ledger);
    if (!reading) {
        sayLedgerUnreadable(ledger, err);
        return 2;
    }
    if (*number > reading->lines) {
        return refuse(ledger + " has no line " + std::to_string(*number) +
                      (reading->lines == 0
                           ? "; it is empty"
                           : "; its last is line " + std::to_string(reading->lines)));
    }
    LedgerFile file = LedgerFile::open(ledger, nullptr);
    if (file.outcome() != LedgerFile::Outcome::open) {
        return refuse(ledger + " cannot be opened (" + file.reason() + "); nothing was written");
    }
    const LedgerEntry acknowledged{.operation = "acknowledged",
                                   .boxes = 0,
                                   .detail = "line " + std::to_string(*number) + ": " + *note};
    // The ledger is not empty: no opened entry goes before this one.
    const std::optional<std::string> failure =
        file.append(std::span(&acknowledged, 1), ledgerStamp(programName), {});
    if (failure) {
        return refuse(ledger + " could not be written (" + *failure + "); nothing was written");
    }
    err << "Acknowledged line " << *number << '\n';
    return 0;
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
            filter.filter->option->check(dateValidator());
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
