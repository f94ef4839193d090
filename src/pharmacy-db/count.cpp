#include "count.h"

#include "database_load.h"
#include "program_name.h"
#include "store/codec.h"
#include "store/database_file.h"
#include "store/ledger_file.h"
#include "store/save_lock.h"
#include "suggestions.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>

namespace {

constexpr std::array<std::string_view, 5> sheetColumns{"drug", "lot", "counted", "counted_at",
                                                       "as_of"};
constexpr std::array<std::string_view, 2> ignoredColumns{"expiration", "expected"};
enum Place : std::size_t { drugColumn, lotColumn, countedColumn, countedAtColumn, asOfColumn };

// Days since the epoch of a civil date.
std::int64_t dayNumber(int year, unsigned month, unsigned day) {
    return std::chrono::sys_days(std::chrono::year_month_day{std::chrono::year{year},
                                                             std::chrono::month{month},
                                                             std::chrono::day{day}})
        .time_since_epoch()
        .count();
}

bool realDate(int year, unsigned month, unsigned day) {
    return std::chrono::year_month_day{std::chrono::year{year}, std::chrono::month{month},
                                       std::chrono::day{day}}
        .ok();
}

// Digits only, of exactly the length sscanf's widths read.
bool shapedAs(std::string_view text, std::string_view shape) {
    return text.size() == shape.size() && std::ranges::equal(text, shape, [](char c, char s) {
               return s == '9' ? c >= '0' && c <= '9' : c == s;
           });
}

// The local time of a civil date and minute; nothing for one a clock change skips.
std::optional<std::time_t> localTime(int year, unsigned month, unsigned day, int hour, int minute) {
    if (!realDate(year, month, day) || hour > 23 || minute > 59) {
        return std::nullopt;
    }
    std::tm fields{};
    fields.tm_year = year - 1900;
    fields.tm_mon = static_cast<int>(month) - 1;
    fields.tm_mday = static_cast<int>(day);
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_isdst = -1;
    const std::time_t moment = std::mktime(&fields);
    if (moment == static_cast<std::time_t>(-1) || fields.tm_hour != hour ||
        fields.tm_min != minute) {
        return std::nullopt;
    }
    return moment;
}

} // namespace

std::optional<std::time_t> ledgerTimeValue(std::string_view time) {
    if (!shapedAs(time.substr(0, 19), "9999-99-99T99:99:99") || time.size() != 25 ||
        (time[19] != '+' && time[19] != '-') || !shapedAs(time.substr(20), "99:99")) {
        return std::nullopt;
    }
    int year = 0, hour = 0, minute = 0, second = 0, offsetHours = 0, offsetMinutes = 0;
    unsigned month = 0, day = 0;
    const std::string text(time);
    std::sscanf(text.c_str(), "%4d-%2u-%2uT%2d:%2d:%2d", &year, &month, &day, &hour, &minute,
                &second);
    std::sscanf(text.c_str() + 20, "%2d:%2d", &offsetHours, &offsetMinutes);
    if (!realDate(year, month, day)) {
        return std::nullopt;
    }
    const std::int64_t offset =
        (time[19] == '-' ? -1 : 1) * (offsetHours * 3600 + offsetMinutes * 60);
    return static_cast<std::time_t>(dayNumber(year, month, day) * 86400 + hour * 3600 +
                                    minute * 60 + second - offset);
}

std::optional<std::time_t> countedAtValue(std::string_view text,
                                          std::chrono::year_month_day today) {
    int year = static_cast<int>(today.year()), hour = 0, minute = 0;
    unsigned month = static_cast<unsigned>(today.month());
    unsigned day = static_cast<unsigned>(today.day());
    const std::string copy(text);
    if (shapedAs(text, "99:99")) {
        std::sscanf(copy.c_str(), "%2d:%2d", &hour, &minute);
    } else if (shapedAs(text, "9999/99/99 99:99")) {
        std::sscanf(copy.c_str(), "%4d/%2u/%2u %2d:%2d", &year, &month, &day, &hour, &minute);
    } else {
        return std::nullopt;
    }
    return localTime(year, month, day, hour, minute);
}

std::span<const Column<CountSheetRow>> countSheetColumns() {
    static constexpr std::array<Column<CountSheetRow>, 7> columns{{
        {"drug", [](const CountSheetRow& r) -> Cell { return std::string_view(r.drug); }},
        {"lot", [](const CountSheetRow& r) -> Cell { return std::string_view(r.lot); }},
        {"expiration",
         [](const CountSheetRow& r) -> Cell { return std::string_view(r.expiration); }},
        {"expected", [](const CountSheetRow& r) -> Cell { return r.expected; }},
        {"counted", [](const CountSheetRow&) { return Cell(); }},
        {"counted_at", [](const CountSheetRow&) { return Cell(); }},
        {"as_of", [](const CountSheetRow& r) -> Cell { return std::string_view(r.asOf); }},
    }};
    return columns;
}

CountSheet readCountSheet(const CsvTable& table) {
    CountSheet sheet;
    ImportChecks& checks = sheet.checks;
    if (table.rows.empty()) {
        if (!table.error) {
            checks.missing.assign(sheetColumns.begin(), sheetColumns.end());
        }
    } else {
        const std::vector<std::string>& header = table.rows.front().fields;
        const HeaderMatch match = matchHeader(header, sheetColumns, ignoredColumns);
        checks.missing = match.missing;
        checks.unknown = match.unknown;
        if (!checks.missing.empty()) {
            return sheet;
        }
        if (auto doubled = doubledColumn(match)) {
            checks.bad.push_back(std::move(*doubled));
            return sheet;
        }
        for (auto row = table.rows.begin() + 1; row != table.rows.end(); ++row) {
            if (auto problem = rowShapeProblem(*row, header)) {
                checks.bad.push_back({row->line, std::move(*problem)});
                continue;
            }
            const auto cell = [&](Place place) {
                return textCell(row->fields[match.places[place]]);
            };
            if (cell(countedColumn).empty()) {
                continue; // not counted
            }
            sheet.rows.push_back({row->line, cell(drugColumn), cell(lotColumn), cell(countedColumn),
                                  cell(countedAtColumn), cell(asOfColumn)});
        }
    }
    if (table.error) {
        sheet.syntaxError = BadRow{table.error->line, table.error->reason};
    }
    return sheet;
}

CountLedger::CountLedger(std::set<std::string> wanted,
                         std::set<std::pair<std::string, std::string>> lots)
    : wantedLots(std::move(lots)) {
    for (const std::string& sha256 : wanted) {
        asOfs.emplace(sha256, std::nullopt);
    }
    // The SHA-256 of nothing is the prev of line 1: a sheet made before any line.
    if (const auto empty = asOfs.find(std::string(emptySha256)); empty != asOfs.end()) {
        empty->second = AsOf{};
    }
}

void CountLedger::take(const LedgerRecord& record) {
    // A line's prev is the SHA-256 of the line before it.
    if (const auto found = asOfs.find(record.prev); found != asOfs.end() && line > 0) {
        found->second = AsOf{line, lastTime};
    }
    ++line;
    lastTime = record.stamp.time;
    const LedgerEntry& entry = record.entry;
    if (!entry.drug || !entry.lot) {
        return;
    }
    const auto key = std::pair(*entry.drug, *entry.lot);
    if (wantedLots.contains(key)) {
        lots[key].push_back({line, ledgerTimeValue(record.stamp.time), entry.operation == "count",
                             entry.boxes.value_or(0)});
    }
}

void CountLedger::finish(const std::string& head) {
    if (const auto found = asOfs.find(head); found != asOfs.end() && line > 0) {
        found->second = AsOf{line, lastTime};
    }
}

std::optional<CountLedger::AsOf> CountLedger::asOf(const std::string& sha256) const {
    const auto found = asOfs.find(sha256);
    return found == asOfs.end() ? std::nullopt : found->second;
}

const std::vector<CountLedger::LotEntry>& CountLedger::entriesOf(const std::string& drug,
                                                                 const std::string& lot) const {
    static const std::vector<LotEntry> none;
    const auto found = lots.find(std::pair(drug, lot));
    return found == lots.end() ? none : found->second;
}

namespace {

// The lot a row names: its description and place, or why it has none.
struct FoundLot {
    std::size_t description = 0;
    std::size_t place = 0;
    std::string_view problem;
};

FoundLot findLot(const Catalogue& pharmacy, const CountedRow& row) {
    const std::vector<Drug_description>& catalogue = pharmacy.getCatalogue();
    const auto drug = std::ranges::find(catalogue, row.drug, &Drug_description::getName);
    if (drug == catalogue.end()) {
        return {.problem = "no lot of that drug has this id"};
    }
    const std::vector<Drug>& lots = drug->getLots();
    const auto lot = std::ranges::find(lots, row.lot, &Drug::getId);
    if (lot == lots.end()) {
        return {.problem = "no lot of that drug has this id"};
    }
    if (std::find_if(lot + 1, lots.end(), [&](const Drug& d) { return d.getId() == row.lot; }) !=
        lots.end()) {
        return {.problem = "two lots of this drug have this id"};
    }
    return {static_cast<std::size_t>(drug - catalogue.begin()),
            static_cast<std::size_t>(lot - lots.begin()),
            {}};
}

// The row's lot as it goes in, or the first reason it cannot. `again`: an
// earlier row named the same lot, told after the row's own cells.
std::string_view planRow(const Catalogue& pharmacy, const CountedRow& row, bool again,
                         const CountLedger& ledger, std::chrono::year_month_day today,
                         std::time_t now, CountedLot& planned) {
    const auto counted = integerCell(row.counted, 0, std::numeric_limits<std::int32_t>::max());
    if (!counted) {
        return "the count is not a whole number of 0 or more";
    }
    std::optional<std::time_t> at;
    if (!row.countedAt.empty() && !(at = countedAtValue(row.countedAt, today))) {
        return "counted_at is not a time";
    }
    if (again) {
        return "this lot is counted twice in the sheet";
    }
    const std::optional<CountLedger::AsOf> asOf = ledger.asOf(row.asOf);
    if (!asOf) {
        return "the sheet was not made from this ledger";
    }
    const FoundLot found = findLot(pharmacy, row);
    if (!found.problem.empty()) {
        return found.problem;
    }
    planned.description = found.description;
    planned.place = found.place;
    planned.counted = *counted;
    planned.expected =
        pharmacy.getCatalogue()[found.description].getLots()[found.place].getLotSize();
    // Entries at or after the minute counted are not on the shelf; without a
    // time, those after the sheet's line.
    for (const CountLedger::LotEntry& entry : ledger.entriesOf(row.drug, row.lot)) {
        if (entry.count && entry.line > asOf->line) {
            return "the lot was counted again after this sheet";
        }
        const bool after = at ? entry.at && *entry.at >= *at : entry.line > asOf->line;
        if (after && !entry.count && entry.boxes < 0) {
            planned.taken -= entry.boxes;
        } else if (after && !entry.count) {
            planned.brought += entry.boxes;
        }
    }
    planned.boxes = planned.counted - planned.taken + planned.brought;
    if (planned.boxes < 0) {
        return "more boxes were taken since the count than were counted";
    }
    if (planned.boxes > std::numeric_limits<std::int32_t>::max()) {
        return "the count is not a whole number of 0 or more";
    }
    planned.time = at ? ledgerTime(*at) : asOf->time.value_or(ledgerTime(now));
    return {};
}

} // namespace

CountPlan planCount(const Catalogue& pharmacy, CountSheet sheet, const CountLedger& ledger,
                    std::chrono::year_month_day today, std::time_t now) {
    CountPlan plan;
    plan.checks = std::move(sheet.checks);
    std::vector<BadRow>& bad = plan.checks.bad;
    if (!plan.checks.missing.empty()) {
        return plan;
    }
    // A lot named again is told whatever became of the row before it.
    std::set<std::pair<std::string_view, std::string_view>> seen;
    std::vector<BadRow> rowsBad;
    CatalogueSuggestions suggestions(pharmacy.getCatalogue());
    for (const CountedRow& row : sheet.rows) {
        CountedLot planned;
        planned.line = row.line;
        const bool again = !seen.emplace(row.drug, row.lot).second;
        const std::string_view problem = planRow(pharmacy, row, again, ledger, today, now, planned);
        if (!problem.empty()) {
            // A drug that is not there is followed by the names find would list.
            rowsBad.push_back({row.line, pharmacy.findDescription(row.drug) == nullptr
                                             ? withSuggestions(std::string(problem),
                                                               suggestions.suggestionsFor(row.drug))
                                             : std::string(problem)});
        } else {
            plan.lots.push_back(std::move(planned));
        }
    }
    // The shape's problems and the rows' together in line order, a syntax error last.
    bad.insert(bad.end(), rowsBad.begin(), rowsBad.end());
    std::ranges::stable_sort(bad, {}, &BadRow::line);
    if (sheet.syntaxError) {
        bad.push_back(std::move(*sheet.syntaxError));
    }
    if (!bad.empty()) {
        plan.lots.clear();
    }
    return plan;
}

std::string countDetail(const CountedLot& lot) {
    return "counted " + std::to_string(lot.counted) + " at " + lot.time + ", " +
           std::to_string(lot.taken) + " taken and " + std::to_string(lot.brought) +
           " brought since";
}

namespace {

// The sheet's rows as a visit passes the lots: copied, the views do not last.
class SheetRows : public CatalogueVisitor {
public:
    SheetRows(const std::optional<std::string>& name, std::string asOf)
        : name(name), asOf(std::move(asOf)) {}
    void description(const DescriptionView& drug) override {
        wanted = !name || (!found && drug.name == *name);
        found = found || wanted;
        if (wanted) {
            current.assign(drug.name);
        }
    }
    void lot(const LotView& lot) override {
        if (wanted) {
            rows.push_back(
                {current, std::string(lot.id), std::string(lot.expirationDate), lot.lotSize, asOf});
        }
    }

    std::vector<CountSheetRow> rows;
    bool found = false;

private:
    const std::optional<std::string>& name;
    std::string asOf;
    std::string current;
    bool wanted = false;
};

void sayUnreadableLedger(const std::string& ledger, int error, std::ostream& err) {
    err << programName << ": " << ledger << ": " << std::strerror(error) << '\n';
}

} // namespace

int runCountSheet(const std::string& databasePath, const std::optional<std::string>& name,
                  OutputFormat format, bool byteOrderMark, OutputBuffer& out, std::ostream& err) {
    // The head and the lots are read while no save can come between them.
    const ReadLock lock(databasePath);
    const std::string ledger = ledgerFileName(databasePath);
    std::optional<std::string> head = lastLedgerLineSha256(ledger);
    if (!head && errno != ENOENT) {
        sayUnreadableLedger(ledger, errno, err);
        return 2;
    }
    SheetRows sheet(name, head.value_or(std::string(emptySha256)));
    LoadResult loaded;
    if (!readDatabase(databasePath, loaded, err,
                      [&](const std::string& file) { return visitDatabase(sheet, file); })) {
        return 2;
    }
    if (name && !sheet.found) {
        err << programName << ": no drug named " << *name << '\n';
        return 1;
    }
    reportReplacedTexts(
        writeRows<CountSheetRow>(out, format, byteOrderMark, countSheetColumns(), sheet.rows), err);
    return sheet.rows.empty() ? 1 : 0;
}

namespace {

struct CountDryRow {
    std::string_view drug;
    std::string_view lot;
    const CountedLot* lotCounted;
};

std::span<const Column<CountDryRow>> countDryRunColumns() {
    static constexpr std::array<Column<CountDryRow>, 6> columns{{
        {"drug", [](const CountDryRow& r) -> Cell { return r.drug; }},
        {"lot", [](const CountDryRow& r) -> Cell { return r.lot; }},
        {"expected", [](const CountDryRow& r) -> Cell { return r.lotCounted->expected; }},
        {"counted", [](const CountDryRow& r) -> Cell { return r.lotCounted->counted; }},
        {"new", [](const CountDryRow& r) -> Cell { return r.lotCounted->boxes; }},
        {"correction",
         [](const CountDryRow& r) -> Cell { return r.lotCounted->boxes - r.lotCounted->expected; }},
    }};
    return columns;
}

void reportCounted(const std::vector<CountedLot>& lots, std::ostream& err) {
    std::size_t corrected = 0;
    std::int64_t added = 0;
    std::int64_t taken = 0;
    for (const CountedLot& lot : lots) {
        const std::int64_t correction = lot.boxes - lot.expected;
        corrected += correction != 0 ? 1 : 0;
        added += std::max<std::int64_t>(correction, 0);
        taken += std::max<std::int64_t>(-correction, 0);
    }
    err << "Counted " << lots.size() << (lots.size() == 1 ? " lot" : " lots") << ": " << corrected
        << " corrected (+" << added << ", -" << taken << (added + taken == 1 ? " box" : " boxes")
        << "), " << lots.size() - corrected << " as counted\n";
}

// The ledger's word on the sheet's as_of lines and lots; none, told, when
// it cannot be read (a missing ledger says nothing of them).
std::optional<CountLedger> readCountLedger(const std::string& databasePath, const CountSheet& sheet,
                                           std::ostream& err) {
    std::set<std::string> asOfs;
    std::set<std::pair<std::string, std::string>> lots;
    for (const CountedRow& row : sheet.rows) {
        asOfs.insert(row.asOf);
        lots.emplace(row.drug, row.lot);
    }
    CountLedger ledger(std::move(asOfs), std::move(lots));
    const std::string name = ledgerFileName(databasePath);
    const std::optional<LedgerReading> reading =
        readLedgerFrom(name, [&ledger](LedgerRecord&& record) { ledger.take(record); });
    if (reading) {
        ledger.finish(reading->head);
    } else if (errno != ENOENT) {
        sayUnreadableLedger(name, errno, err);
        return std::nullopt;
    }
    return ledger;
}

} // namespace

int runCount(const WriteRun& run, const CsvInput& input, std::chrono::year_month_day today,
             Catalogue& pharmacy, OutputBuffer& out, std::ostream& err) {
    // Read whole before the save's lock is taken, as receive reads.
    std::optional<std::string> bytes = readInput(input, err);
    if (!bytes) {
        return 2;
    }
    CountSheet sheet = readCountSheet(readCsv(*bytes, input.delimiter));
    bytes.reset();
    CountPlan plan;
    const int status = runWrite(
        run, pharmacy,
        [&](Catalogue& catalogue, std::vector<AddedLot>&) {
            // The ledger as it stands under the save's lock: no save comes between.
            const std::optional<CountLedger> ledger = readCountLedger(run.databasePath, sheet, err);
            if (!ledger) {
                return 2;
            }
            plan = planCount(catalogue, std::move(sheet), *ledger, today, ledgerNow());
            if (!reportChecks(plan.checks, input, err)) {
                return 2;
            }
            if (plan.lots.empty()) {
                reportCounted(plan.lots, err);
                return 1;
            }
            const std::vector<Drug_description>& drugs = catalogue.getCatalogue();
            if (run.dryRun) {
                std::vector<CountDryRow> rows;
                for (const CountedLot& lot : plan.lots) {
                    const Drug_description& drug = drugs[lot.description];
                    rows.push_back({drug.getName(), drug.getLots()[lot.place].getId(), &lot});
                }
                listDryRun<CountDryRow>(run, countDryRunColumns(), rows, out, err);
                return 0;
            }
            catalogue.pendingChanges().reserve(plan.lots.size());
            for (const CountedLot& lot : plan.lots) {
                // The catalogue's own vector: its descriptions are not moved by a count.
                Drug_description& drug =
                    *catalogue.findDescription(drugs[lot.description].getName());
                catalogue.countLot(drug, lot.place, static_cast<std::int32_t>(lot.boxes),
                                   countDetail(lot));
            }
            return 0;
        },
        err);
    if (status == 0 && !run.dryRun) {
        reportCounted(plan.lots, err);
    }
    return status;
}
