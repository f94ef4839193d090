#include "receive.h"

#include "dates.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <limits>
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

// A lot id under one description: removal by id takes every lot that holds it.
struct IdKey {
    std::size_t description;
    std::string_view id;
    bool operator==(const IdKey&) const = default;
};
struct IdKeyHash {
    std::size_t operator()(const IdKey& key) const {
        return std::hash<std::string_view>{}(key.id) ^ (key.description * 0x9E3779B97F4A7C15u);
    }
};

std::int64_t dayNumber(std::chrono::year_month_day date) {
    return std::chrono::sys_days(date).time_since_epoch().count();
}

// The first description of each name, as the menu finds a drug: one
// lookup a row, not a walk through the catalogue.
std::unordered_map<std::string_view, std::size_t> firstOfEachName(const Pharmacy& pharmacy) {
    const std::vector<Drug_description>& catalogue = pharmacy.getCatalogue();
    std::unordered_map<std::string_view, std::size_t> names;
    names.reserve(catalogue.size());
    for (std::size_t d = 0; d < catalogue.size(); ++d) {
        names.emplace(catalogue[d].getName(), d);
    }
    return names;
}

struct Candidate {
    ReceivedLot received;
    std::int64_t expires = 0; // its day number
};

// Where each new lot of one description goes. Inserted one after another,
// each before the first lot that expires later: the lots before that place
// expire no later or cannot be read, so the place among the existing lots
// is the first where their latest readable date so far passes the new
// date, and the new lots of one place keep file order within equal dates.
void placeLots(const Drug_description& description, std::span<Candidate*> lots, bool append) {
    const std::vector<Drug>& existing = description.getLots();
    if (append) {
        for (std::size_t k = 0; k < lots.size(); ++k) {
            lots[k]->received.before = existing.size();
            lots[k]->received.saleOrder = static_cast<std::int64_t>(existing.size() + k + 1);
        }
        return;
    }
    std::vector<std::int64_t> latest(existing.size());
    std::int64_t sofar = std::numeric_limits<std::int64_t>::min();
    for (std::size_t k = 0; k < existing.size(); ++k) {
        std::chrono::year_month_day date{};
        if (readDateInto(existing[k].getExpirationDate(), date)) {
            sofar = std::max(sofar, dayNumber(date));
        }
        latest[k] = sofar;
    }
    std::ranges::stable_sort(lots, {}, &Candidate::expires);
    for (std::size_t k = 0; k < lots.size(); ++k) {
        const auto place = std::ranges::upper_bound(latest, lots[k]->expires) - latest.begin();
        lots[k]->received.before = static_cast<std::size_t>(place);
        lots[k]->received.saleOrder =
            static_cast<std::int64_t>(place) + static_cast<std::int64_t>(k) + 1;
    }
}

} // namespace

ReceivePlan planReceipt(const Pharmacy& pharmacy, const CsvTable& table,
                        const ReceiveOptions& options) {
    ReceivePlan plan;
    ImportChecks& checks = plan.checks;
    if (table.rows.empty()) {
        if (table.error) {
            checks.bad.push_back({table.error->line, table.error->reason});
        } else {
            checks.missing.assign(columns.begin(), columns.end());
        }
        return plan;
    }
    const std::vector<std::string>& header = table.rows.front().fields;
    const HeaderMatch match = matchHeader(header, columns);
    checks.missing = match.missing;
    checks.unknown = match.unknown;
    if (!checks.missing.empty()) {
        return plan;
    }
    const auto names = firstOfEachName(pharmacy);
    const std::vector<Drug_description>& catalogue = pharmacy.getCatalogue();

    std::vector<Candidate> candidates;
    candidates.reserve(table.rows.size() - 1);
    for (auto row = table.rows.begin() + 1; row != table.rows.end(); ++row) {
        const auto bad = [&](std::string reason) {
            checks.bad.push_back({row->line, std::move(reason)});
        };
        if (auto problem = rowShapeProblem(*row, header)) {
            bad(std::move(*problem));
            continue;
        }
        const auto cell = [&](Place place) -> const std::string& {
            return row->fields[match.places[place]];
        };
        const std::string name = textCell(cell(drugColumn));
        const auto drug = names.find(std::string_view(name));
        if (drug == names.end()) {
            bad("no drug of that name");
            continue;
        }
        const std::string manufacture = textCell(cell(manufactureColumn));
        const std::string expiration = textCell(cell(expirationColumn));
        const auto made = readDate(manufacture);
        const auto expires = readDate(expiration);
        if (!made) {
            bad("the manufacture date is not a real yyyy/mm/dd date");
            continue;
        }
        if (!expires) {
            bad("the expiration date is not a real yyyy/mm/dd date");
            continue;
        }
        if (*expires < *made) {
            bad("the expiration date is before the manufacture date");
            continue;
        }
        const auto boxes =
            integerCell(cell(boxesColumn), 1, std::numeric_limits<std::int32_t>::max());
        if (!boxes) {
            bad("boxes is not a whole number from 1 to 2147483647");
            continue;
        }
        Candidate& candidate = candidates.emplace_back();
        candidate.received.line = row->line;
        candidate.received.description = drug->second;
        candidate.expires = dayNumber(*expires);
        Drug& lot = candidate.received.lot;
        lot.setName(catalogue[drug->second].getName());
        lot.setId(textCell(cell(lotColumn)));
        lot.setManufacture_date(manufacture);
        lot.setExpirationDate(expiration);
        lot.setLotSize(static_cast<std::int32_t>(*boxes));
    }

    if (!options.allowSameId) {
        // Each id under a description: the line that brought it, 0 for a lot already held.
        std::unordered_map<IdKey, std::uint64_t, IdKeyHash> ids;
        std::vector<bool> seen(catalogue.size());
        for (const Candidate& candidate : candidates) {
            const std::size_t d = candidate.received.description;
            if (!seen[d]) {
                seen[d] = true;
                for (const Drug& lot : catalogue[d].getLots()) {
                    ids.emplace(IdKey{d, lot.getId()}, 0);
                }
            }
        }
        std::erase_if(candidates, [&](const Candidate& candidate) {
            const ReceivedLot& received = candidate.received;
            const auto [found, added] =
                ids.emplace(IdKey{received.description, received.lot.getId()}, received.line);
            if (added) {
                return false;
            }
            checks.bad.push_back(
                {received.line, found->second == 0
                                    ? "the lot id is already held by a lot of this drug"
                                    : "the lot id is repeated under this drug (line " +
                                          std::to_string(found->second) + ")"});
            return true;
        });
        std::ranges::stable_sort(checks.bad, {}, &BadRow::line);
    }
    if (table.error) {
        checks.bad.push_back({table.error->line, table.error->reason});
    }
    if (!checks.bad.empty()) {
        return plan;
    }

    // Each description's new lots together, in file order, to be placed.
    std::vector<Candidate*> byDescription;
    byDescription.reserve(candidates.size());
    for (Candidate& candidate : candidates) {
        byDescription.push_back(&candidate);
    }
    std::ranges::stable_sort(byDescription, {},
                             [](const Candidate* c) { return c->received.description; });
    for (auto first = byDescription.begin(); first != byDescription.end();) {
        const std::size_t d = (*first)->received.description;
        const auto last = std::find_if(first, byDescription.end(), [d](const Candidate* c) {
            return c->received.description != d;
        });
        placeLots(catalogue[d], std::span<Candidate*>(first, last), options.append);
        first = last;
    }
    plan.lots.reserve(candidates.size());
    for (Candidate& candidate : candidates) {
        plan.lots.push_back(std::move(candidate.received));
    }
    return plan;
}

std::vector<LotRow> receiptRows(const Pharmacy& pharmacy, const std::vector<ReceivedLot>& lots) {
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

void applyReceipt(Pharmacy& pharmacy, std::vector<ReceivedLot> lots) {
    std::ranges::sort(lots, {}, [](const ReceivedLot& received) {
        return std::pair(received.description, received.saleOrder);
    });
    for (auto first = lots.begin(); first != lots.end();) {
        const std::size_t d = first->description;
        std::vector<PlacedLot> placed;
        for (; first != lots.end() && first->description == d; ++first) {
            placed.push_back({first->before, std::move(first->lot)});
        }
        pharmacy.insertLots(d, std::move(placed));
    }
}

int runReceive(const WriteRun& run, const ReceiveOptions& options, Pharmacy& pharmacy,
               OutputBuffer& out, std::ostream& err) {
    const std::optional<std::string> bytes = readInput(run.input, err);
    if (!bytes) {
        return 2;
    }
    const CsvTable table = readCsv(*bytes);
    std::size_t lots = 0;
    std::int64_t boxes = 0;
    std::size_t drugs = 0;
    const int status = runWrite(
        run, pharmacy, false,
        [&](Pharmacy& catalogue) {
            ReceivePlan plan = planReceipt(catalogue, table, options);
            if (!reportChecks(plan.checks, run.input, err)) {
                return 2;
            }
            if (plan.lots.empty()) {
                reportNothingToAdd(run, "no lot to add", err);
                return 1;
            }
            if (run.dryRun) {
                reportReplacedTexts(writeRows<LotRow>(out, run.format, run.byteOrderMark,
                                                      lotColumns(),
                                                      receiptRows(catalogue, plan.lots)),
                                    err);
                return 0;
            }
            std::vector<std::size_t> received;
            for (const ReceivedLot& lot : plan.lots) {
                boxes += lot.lot.getLotSize();
                received.push_back(lot.description);
            }
            std::ranges::sort(received);
            drugs = static_cast<std::size_t>(std::ranges::distance(
                received.begin(), std::unique(received.begin(), received.end())));
            lots = plan.lots.size();
            // Each lot here is an add-lot entry of the ledger: detail FILE:LINE
            // (run.input.shownName(), ReceivedLot::line).
            applyReceipt(catalogue, std::move(plan.lots));
            return 0;
        },
        err);
    if (status == 0 && !run.dryRun) {
        err << "Received " << lots << (lots == 1 ? " lot" : " lots") << " (" << boxes
            << (boxes == 1 ? " box" : " boxes") << ") for " << drugs
            << (drugs == 1 ? " drug" : " drugs") << " into " << run.databasePath << '\n';
    }
    return status;
}
