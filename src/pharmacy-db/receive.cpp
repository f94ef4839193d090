#include "receive.h"

#include "base/background_task.h"
#include "base/format_in_order.h"
#include "dates.h"
#include "delivery_date.h"
#include "report_columns.h"
#include "store/description_search.h"
#include "suggestions.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <deque>
#include <iterator>
#include <limits>
#include <new>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>

namespace {

constexpr std::array<std::string_view, 5> columns{"drug", "lot", "manufacture", "expiration",
                                                  "boxes"};
enum Place : std::size_t {
    drugColumn,
    lotColumn,
    manufactureColumn,
    expirationColumn,
    boxesColumn
};

std::int64_t dayNumber(std::chrono::year_month_day date) {
    return std::chrono::sys_days(date).time_since_epoch().count();
}

// The first description of each name that a row asks for, as the menu finds
// a drug: one walk through the catalogue for all rows, not one a row.
class NamesAskedFor {
public:
    explicit NamesAskedFor(std::size_t rows) { places.reserve(rows); }

    // The slot where findIn puts the name's place; stable while this lives.
    const std::size_t* ask(std::string_view name) {
        return &places.emplace(name, notFound).first->second;
    }
    void findIn(const std::vector<Drug_description>& catalogue) {
        std::size_t unfound = places.size();
        for (std::size_t d = 0; d < catalogue.size() && unfound > 0; ++d) {
            const auto asked = places.find(std::string_view(catalogue[d].getName()));
            if (asked != places.end() && asked->second == notFound) {
                asked->second = d;
                --unfound;
            }
        }
    }
    static constexpr std::size_t notFound = static_cast<std::size_t>(-1);

private:
    std::unordered_map<std::string_view, std::size_t> places;
};

// A received lot, by its place among the plan's lots, under its description.
struct Placing {
    std::size_t description = 0;
    std::size_t lot = 0;
    std::int64_t expires = 0; // its day number
};

// Where each new lot of one description goes. Inserted one after another,
// each before the first lot that expires later: the lots before that place
// expire no later or cannot be read, so the place among the existing lots
// is the first that is readable and later than the new date, and the new
// lots of one place keep file order within equal dates. Taken in date
// order, each new lot's place is at or after the one before: one walk
// through the existing lots, which stops at the last place.
// Leaves `lots` in the order they go in.
void placeLots(const Drug_description& description, std::span<Placing> lots,
               std::vector<ReceivedLot>& received, bool append) {
    const std::vector<Drug>& existing = description.getLots();
    if (append) {
        for (std::size_t k = 0; k < lots.size(); ++k) {
            ReceivedLot& lot = received[lots[k].lot];
            lot.before = existing.size();
            lot.saleOrder = static_cast<std::int64_t>(existing.size() + k + 1);
        }
        return;
    }
    // In file order within equal dates: the plan's order is the file's.
    std::ranges::sort(lots, {}, [](const Placing& p) { return std::pair(p.expires, p.lot); });
    const auto expiresAfter = [](const Drug& lot, std::int64_t day) {
        std::chrono::year_month_day date{};
        return readDateInto(lot.getExpirationDate(), date) && dayNumber(date) > day;
    };
    std::size_t place = 0;
    for (std::size_t k = 0; k < lots.size(); ++k) {
        while (place < existing.size() && !expiresAfter(existing[place], lots[k].expires)) {
            ++place;
        }
        ReceivedLot& lot = received[lots[k].lot];
        lot.before = place;
        lot.saleOrder = static_cast<std::int64_t>(place + k + 1);
    }
}

// A new lot's id under its description, and the line that brought it.
struct NewId {
    std::string_view id;
    std::uint64_t line = 0;
    bool held = false; // by a lot of the description already
};

// The new lots of one description whose id a lot of it already holds, or an
// earlier row brought: removal by id would take both. Only the new ids are
// sorted, and each existing id looked up among them: a delivery brings a
// few lots to a drug of many. `ids` is room reused from one description to
// the next.
void checkIds(const Drug_description& description, std::span<const Placing> lots,
              const std::vector<ReceivedLot>& received, std::vector<NewId>& ids,
              std::vector<BadRow>& bad) {
    ids.clear();
    for (const Placing& placing : lots) {
        const ReceivedLot& lot = received[placing.lot];
        ids.push_back({lot.lot.getId(), lot.line});
    }
    // Each id's rows in file order.
    std::ranges::sort(ids, {}, [](const NewId& id) { return std::pair(id.id, id.line); });
    // A few new ids are each compared for equality, which tells ids of
    // other lengths apart without reading them; many are searched.
    constexpr std::size_t fewIds = 8;
    for (const Drug& lot : description.getLots()) {
        const std::string_view id = lot.getId();
        if (ids.size() <= fewIds) {
            for (NewId& newId : ids) {
                newId.held = newId.held || newId.id == id;
            }
            continue;
        }
        for (auto same = std::ranges::lower_bound(ids, id, {}, &NewId::id);
             same != ids.end() && same->id == id; ++same) {
            same->held = true;
        }
    }
    for (auto first = ids.begin(); first != ids.end();) {
        const auto last = std::find_if(first + 1, ids.end(),
                                       [first](const NewId& id) { return id.id != first->id; });
        for (auto again = first->held ? first : first + 1; again != last; ++again) {
            bad.push_back({again->line, first->held
                                            ? "the lot id is already held by a lot of this drug"
                                            : "the lot id is repeated under this drug (line " +
                                                  std::to_string(first->line) + ")"});
        }
        first = last;
    }
}

// Calls `each(description, its new lots)` for every description that has
// some; `placings` is in order of description.
template <class Each> void forEachDescription(std::span<Placing> placings, Each each) {
    for (auto first = placings.begin(); first != placings.end();) {
        const std::size_t d = first->description;
        const auto last = std::find_if(first, placings.end(),
                                       [d](const Placing& p) { return p.description != d; });
        each(d, std::span<Placing>(first, last));
        first = last;
    }
}

} // namespace

ReceiptRows readReceipt(const CsvTable& table, const ReceiveOptions& options) {
    ReceiptRows read;
    std::optional<ExpiredBefore> expired;
    if (options.refuseExpiredBy) {
        expired.emplace(*options.refuseExpiredBy);
    }
    ImportChecks& checks = read.checks;
    if (table.error) {
        read.syntaxError = BadRow{table.error->line, table.error->reason};
    }
    if (table.rows.empty()) {
        if (!table.error) {
            checks.missing.assign(columns.begin(), columns.end());
        }
        return read;
    }
    const std::vector<std::string>& header = table.rows.front().fields;
    const HeaderMatch match = matchHeader(header, columns);
    checks.missing = match.missing;
    checks.unknown = match.unknown;
    if (!checks.missing.empty()) {
        return read;
    }
    if (auto doubled = doubledColumn(match)) {
        checks.bad.push_back(std::move(*doubled));
        return read;
    }
    const std::span<const CsvRow> rows(table.rows.begin() + 1, table.rows.end());
    read.lots.reserve(rows.size());
    read.rows.reserve(rows.size());
    for (const CsvRow& row : rows) {
        if (auto problem = rowShapeProblem(row, header)) {
            checks.bad.push_back({row.line, std::move(*problem)});
            continue;
        }
        const auto cell = [&](Place place) -> const std::string& {
            return row.fields[match.places[place]];
        };
        // Names the menu could never be given.
        std::optional<std::string> unnamed =
            unnameable(textCell(cell(drugColumn)), "the drug name");
        if (!unnamed) {
            unnamed = unnameable(textCell(cell(lotColumn)), "the lot id");
        }
        if (unnamed) {
            checks.bad.push_back({row.line, std::move(*unnamed)});
            continue;
        }
        ReceivedLot& received = read.lots.emplace_back();
        ReceiptRow& state = read.rows.emplace_back();
        received.line = row.line;
        Drug& lot = received.lot;
        // The name asked for: the drug's own once it is found.
        lot.setName(textCell(cell(drugColumn)));
        // Dates as the file stores them: a delivery note may write them
        // otherwise. An empty manufacture date is unknown, and kept empty.
        const std::string madeText = textCell(cell(manufactureColumn));
        const auto made = madeText.empty() ? std::optional(madeText) : storedDeliveryDate(madeText);
        const auto expires = storedDeliveryDate(textCell(cell(expirationColumn)));
        const auto boxes =
            integerCell(cell(boxesColumn), 1, std::numeric_limits<std::int32_t>::max());
        if (!made) {
            state.problem = "the manufacture date is not a real yyyy/mm/dd date";
        } else if (!expires) {
            state.problem = "the expiration date is not a real yyyy/mm/dd date";
        } else if (!made->empty() && *expires < *made) {
            // Dates as stored sort as the days do.
            state.problem = "the expiration date is before the manufacture date";
        } else if (expired && (*expired)(*expires)) {
            state.problem = "the lot has expired";
        } else if (!boxes) {
            state.problem = "boxes is not a whole number from 1 to 2147483647";
        } else {
            lot.setManufacture_date(*made);
            lot.setExpirationDate(*expires);
            state.expires = dayNumber(*readDate(*expires));
            lot.setId(textCell(cell(lotColumn)));
            lot.setLotSize(static_cast<std::int32_t>(*boxes));
        }
    }
    return read;
}

namespace {

// The drugs the rows ask for, found in one walk: each row whose drug is found
// and whose cells are sound is placed under its description (in order of
// description, then of row), every other one is a bad row. A row's unknown
// drug is its first reason, before any of its dates or boxes.
std::vector<Placing> placingsOf(const std::vector<Drug_description>& catalogue, ReceiptRows& read,
                                std::vector<BadRow>& bad) {
    std::vector<ReceivedLot>& lots = read.lots;
    NamesAskedFor names(lots.size());
    std::vector<const std::size_t*> drugOfRow;
    drugOfRow.reserve(lots.size());
    for (const ReceivedLot& received : lots) {
        drugOfRow.push_back(names.ask(received.lot.getName()));
    }
    names.findIn(catalogue);
    std::vector<Placing> placings;
    placings.reserve(lots.size());
    CatalogueSuggestions suggestions(catalogue);
    std::unordered_map<std::string_view, std::string> unknownNames;
    for (std::size_t k = 0; k < lots.size(); ++k) {
        const std::size_t drug = *drugOfRow[k];
        if (drug == NamesAskedFor::notFound) {
            const std::string_view name = lots[k].lot.getName();
            auto [reason, first] = unknownNames.try_emplace(name);
            if (first) {
                reason->second =
                    withSuggestions("no drug of that name", suggestions.suggestionsFor(name));
            }
            bad.push_back({lots[k].line, reason->second});
        } else if (!read.rows[k].problem.empty()) {
            bad.push_back({lots[k].line, std::string(read.rows[k].problem)});
        } else {
            lots[k].description = drug;
            placings.push_back({drug, k, read.rows[k].expires});
        }
    }
    std::ranges::sort(placings, {},
                      [](const Placing& p) { return std::pair(p.description, p.lot); });
    return placings;
}

// The new lots of each description of `part` together, in file order: their
// ids checked, then their places found, in one visit of its lots. Returns
// the bad rows; a place found for a plan that fails is not used.
std::vector<BadRow> checkAndPlace(const std::vector<Drug_description>& catalogue,
                                  std::span<Placing> part, std::vector<ReceivedLot>& lots,
                                  const ReceiveOptions& options) {
    std::vector<BadRow> bad;
    std::vector<NewId> ids;
    forEachDescription(part, [&](std::size_t d, std::span<Placing> each) {
        if (!options.allowSameId) {
            checkIds(catalogue[d], each, lots, ids, bad);
        }
        placeLots(catalogue[d], each, lots, options.append);
    });
    return bad;
}

// The parts a delivery of `placings` is planned in: one for a small one, up
// to one a thread for a large one.
std::size_t planningParts(std::size_t placings) {
    constexpr std::size_t placingsEachThread = 16384;
    return std::min(formattingThreads(3) + 1,
                    std::max<std::size_t>(placings / placingsEachThread, 1));
}

// checkAndPlace over every placing. The time goes in reading the existing
// lots of the descriptions that get new ones: a large delivery is shared
// among threads, in runs of whole descriptions (each writes its own rows'
// places). The bad rows are added to `bad`.
void checkAndPlaceInParts(const std::vector<Drug_description>& catalogue,
                          std::vector<Placing>& placings, std::vector<ReceivedLot>& lots,
                          const ReceiveOptions& options, std::vector<BadRow>& bad) {
    const std::vector<std::size_t> starts =
        descriptionRuns(placings.size(), planningParts(placings.size()),
                        [&placings](std::size_t k) { return placings[k].description; });
    const auto partAt = [&](std::size_t part) {
        return std::span<Placing>(placings).subspan(starts[part], starts[part + 1] - starts[part]);
    };
    const auto checkPart = [&](std::span<Placing> part) {
        return checkAndPlace(catalogue, part, lots, options);
    };
    std::deque<BackgroundTask<std::vector<BadRow>>> others;
    for (std::size_t part = 1; part + 1 < starts.size(); ++part) {
        others.emplace_back([&checkPart, part = partAt(part)] { return checkPart(part); });
    }
    const auto keep = [&bad](std::vector<BadRow> found) {
        std::ranges::move(found, std::back_inserter(bad));
    };
    keep(checkPart(partAt(0)));
    for (BackgroundTask<std::vector<BadRow>>& other : others) {
        keep(other.result());
    }
}

} // namespace

ReceivePlan planReceipt(const Catalogue& pharmacy, ReceiptRows read,
                        const ReceiveOptions& options) {
    ReceivePlan plan;
    plan.checks = std::move(read.checks);
    std::vector<BadRow>& bad = plan.checks.bad;
    if (!plan.checks.missing.empty()) {
        return plan;
    }
    const std::vector<Drug_description>& catalogue = pharmacy.getCatalogue();
    std::vector<Placing> placings = placingsOf(catalogue, read, bad);
    checkAndPlaceInParts(catalogue, placings, read.lots, options, bad);
    std::ranges::sort(bad, {}, &BadRow::line);
    if (read.syntaxError) {
        bad.push_back(std::move(*read.syntaxError));
    }
    if (!bad.empty()) {
        return plan;
    }
    plan.lots = std::move(read.lots);
    plan.insertionOrder.reserve(placings.size());
    std::ranges::transform(placings, std::back_inserter(plan.insertionOrder), &Placing::lot);
    return plan;
}

ReceivePlan planReceipt(const Catalogue& pharmacy, const CsvTable& table,
                        const ReceiveOptions& options) {
    return planReceipt(pharmacy, readReceipt(table, options), options);
}

std::vector<LotRow> receiptRows(const Catalogue& pharmacy, const std::vector<ReceivedLot>& lots) {
    std::vector<LotRow> rows;
    rows.reserve(lots.size());
    for (const ReceivedLot& received : lots) {
        const Drug_description& drug = pharmacy.getCatalogue()[received.description];
        const Drug& lot = received.lot;
        rows.push_back({drug.getName(), lot.getId(), lot.getManufactureDate(),
                        lot.getExpirationDate(), lot.getLotSize(), received.saleOrder,
                        drug.getLaboratory().name, drug.getAutorisationNumber()});
    }
    return rows;
}

std::vector<AddedLot> lotsToAdd(const ReceivePlan& plan) {
    std::vector<AddedLot> added;
    added.reserve(plan.insertionOrder.size());
    for (const std::size_t k : plan.insertionOrder) {
        const ReceivedLot& received = plan.lots[k];
        added.push_back({received.description, received.before, &received.lot});
    }
    return added;
}

namespace {

// The rows parsed on the other thread; none when the memory ran out, told
// as an input that could not be read.
std::optional<ReceiptRows> parsedRows(BackgroundTask<ReceiptRows>& parsing, const CsvInput& input,
                                      std::ostream& err) {
    try {
        return parsing.result();
    } catch (const std::bad_alloc&) {
        reportUnreadable(input, ENOMEM, err);
        return std::nullopt;
    }
}

// What a receipt brings, for its summary.
struct ReceiptTotals {
    std::size_t lots = 0;
    std::int64_t boxes = 0;
    std::size_t drugs = 0;
};

// `added` is in order of description: each drug's lots together.
ReceiptTotals totalsOf(std::span<const AddedLot> added) {
    ReceiptTotals totals{added.size(), 0, 0};
    for (std::size_t k = 0; k < added.size(); ++k) {
        totals.boxes += added[k].lot->getLotSize();
        if (k == 0 || added[k].description != added[k - 1].description) {
            ++totals.drugs;
        }
    }
    return totals;
}

// Each lot an add-lot entry of the save's ledger, in the file's order, with
// its FILE:LINE.
void recordReceipt(Catalogue& catalogue, const ReceivePlan& plan, const CsvInput& input) {
    const std::string source = input.shownName();
    catalogue.pendingChanges().reserve(plan.lots.size());
    for (const ReceivedLot& received : plan.lots) {
        catalogue.pendingChanges().recordAddLot(
            catalogue.getCatalogue()[received.description].getName(), received.lot,
            source + ":" + std::to_string(received.line));
    }
}

void reportReceived(const ReceiptTotals& totals, const std::string& databasePath,
                    std::ostream& err) {
    err << "Received " << totals.lots << (totals.lots == 1 ? " lot" : " lots") << " ("
        << totals.boxes << (totals.boxes == 1 ? " box" : " boxes") << ") for " << totals.drugs
        << (totals.drugs == 1 ? " drug" : " drugs") << " into " << databasePath << '\n';
}

} // namespace

int runReceive(const WriteRun& run, const CsvInput& input, const ReceiveOptions& options,
               Catalogue& pharmacy, OutputBuffer& out, std::ostream& err) {
    // Read whole before the save's lock is taken, so that a slow input holds
    // no other run's save back; parsed and checked on a second thread while
    // the database file loads.
    std::optional<std::string> bytes = readInput(input, err);
    if (!bytes) {
        return 2;
    }
    BackgroundTask<ReceiptRows> parsing(
        [&] { return readReceipt(readCsv(*bytes, input.delimiter), options); });
    ReceiptTotals totals;
    // Kept until the save is over: the save writes its lots.
    ReceivePlan plan;
    const int status = runWrite(
        run, pharmacy,
        [&](Catalogue& catalogue, std::vector<AddedLot>& added) {
            std::optional<ReceiptRows> rows = parsedRows(parsing, input, err);
            if (!rows) {
                return 2;
            }
            bytes.reset(); // its memory for the plan and the save
            plan = planReceipt(catalogue, std::move(*rows), options);
            if (!reportChecks(plan.checks, input, err)) {
                return 2;
            }
            if (plan.lots.empty()) {
                reportNothingToAdd(input, "no lot to add", err);
                return 1;
            }
            if (run.dryRun) {
                // The lots in the lot command's columns.
                listDryRun<LotRow>(run, lotColumns(), receiptRows(catalogue, plan.lots), out, err);
                return 0;
            }
            // Written among the catalogue's lots as the save encodes them:
            // the catalogue is not copied to grow.
            added = lotsToAdd(plan);
            totals = totalsOf(added);
            recordReceipt(catalogue, plan, input);
            return 0;
        },
        err);
    if (status == 0 && !run.dryRun) {
        reportReceived(totals, run.databasePath, err);
    }
    return status;
}
