// chain stock, chain lot, chain expiring: the local listings over every
// branch's rows in the chain's database, each answered by one query whose
// rows are written as they come.
#include "chain_rows.h"
#include "command_table.h"
#include "program_name.h"
#include "report_columns.h"
#include "suggestions.h"

#include <cstdio>
#include <utility>

namespace {

// A date as PostgreSQL reads it.
std::string isoDate(std::chrono::year_month_day date) {
    std::array<char, 16> text{};
    std::snprintf(text.data(), text.size(), "%04d-%02u-%02u", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
    return text.data();
}

// Branches in the order of their names' bytes, whatever the database's
// collation; each branch's rows in its catalogue's order.
constexpr std::string_view stockQuery = R"(
SELECT d.branch, d.name, count(l.place), coalesce(sum(l.boxes), 0),
       coalesce(sum(l.boxes) FILTER (WHERE l.boxes > 0 AND l.expires < $1::date), 0),
       coalesce(min(l.expiration COLLATE "C") FILTER (WHERE l.expires IS NOT NULL), ''),
       d.laboratory
FROM pharmacy_chain.descriptions d
LEFT JOIN pharmacy_chain.lots l ON l.branch = d.branch AND l.description_place = d.place
)";
// With NAME: each branch's first description of that name.
constexpr std::string_view stockOfName = R"(
WHERE d.name = $2 AND d.place = (SELECT min(n.place) FROM pharmacy_chain.descriptions n
                                 WHERE n.branch = d.branch AND n.name = $2)
)";
constexpr std::string_view stockOrder = R"(
GROUP BY d.branch, d.place
ORDER BY d.branch COLLATE "C", d.place
)";

BranchRow<StockRow> stockRowOf(const PgResult& r) {
    return {r.text(0, 0),
            {r.text(0, 1), integerOf(r.text(0, 2)), integerOf(r.text(0, 3)),
             integerOf(r.text(0, 4)), r.text(0, 5), r.text(0, 6)}};
}

// The names offered where no branch holds NAME: find's matching over every
// branch's descriptions (name, composition, laboratory, form), branch after
// branch in catalogue order.
bool offerChainNames(const CommandRun& run, const PgConnection& chain, std::string_view name) {
    SuggestionSearch search(name);
    std::string drugName;
    std::string form;
    std::string laboratory;
    std::vector<std::string> elements;
    std::string key; // branch and place of the description gathered
    const auto offer = [&] {
        if (key.empty()) {
            return;
        }
        std::vector<CompositionView> composition;
        std::ranges::transform(elements, std::back_inserter(composition),
                               [](const std::string& element) {
                                   CompositionView view{};
                                   view.name = element;
                                   return view;
                               });
        DescriptionView view;
        view.name = drugName;
        view.form = form;
        view.laboratoryName = laboratory;
        view.composition = composition;
        search.description(view);
    };
    const PgResult end = chain.execEachRow(
        R"(SELECT d.branch || '/' || d.place, d.name, d.form, d.laboratory, c.value ->> 'name'
           FROM pharmacy_chain.descriptions d
           LEFT JOIN LATERAL jsonb_array_elements(d.composition) WITH ORDINALITY c ON true
           ORDER BY d.branch COLLATE "C", d.place, c.ordinality)",
        {}, [&](const PgResult& r) {
            if (r.text(0, 0) != key) {
                offer();
                key.assign(r.text(0, 0));
                drugName.assign(r.text(0, 1));
                form.assign(r.text(0, 2));
                laboratory.assign(r.text(0, 3));
                elements.clear();
            }
            if (!r.isNull(0, 4)) {
                elements.emplace_back(r.text(0, 4));
            }
        });
    if (!end.ok()) {
        chainReadFailed(run, chain, end);
        return false;
    }
    offer();
    tellSuggestions(search.names(), run.err);
    return true;
}

BranchRow<LotRow> lotRowOf(const PgResult& r) {
    return {r.text(0, 0),
            {std::string(r.text(0, 1)), std::string(r.text(0, 2)), std::string(r.text(0, 3)),
             std::string(r.text(0, 4)), static_cast<std::int32_t>(integerOf(r.text(0, 5))),
             integerOf(r.text(0, 6)), std::string(r.text(0, 7)),
             static_cast<std::int32_t>(integerOf(r.text(0, 8)))}};
}

constexpr std::string_view lotQuery = R"(
SELECT l.branch, d.name, l.lot, l.manufacture, l.expiration, l.boxes, l.place, d.laboratory,
       d.authorisation
FROM pharmacy_chain.lots l
JOIN pharmacy_chain.descriptions d ON d.branch = l.branch AND d.place = l.description_place
WHERE l.lot = $1
ORDER BY l.branch COLLATE "C", l.description_place, l.place
)";

// Soonest first across the chain, lots of one date by branch and then in
// catalogue order; then those whose date cannot be read, by branch and in
// catalogue order.
constexpr std::string_view expiringQuery = R"(
SELECT l.branch, l.expires - $1::date, l.expiration, d.name, l.lot, l.boxes, d.laboratory
FROM pharmacy_chain.lots l
JOIN pharmacy_chain.descriptions d ON d.branch = l.branch AND d.place = l.description_place
WHERE (l.boxes <> 0 OR $3::boolean) AND (l.expires IS NULL OR l.expires <= $2::date)
ORDER BY l.expires IS NULL, l.expires, l.branch COLLATE "C", l.description_place, l.place
)";

BranchRow<ExpiringRow> expiringRowOf(const PgResult& r) {
    using namespace std::string_view_literals;
    const bool readable = !r.isNull(0, 1);
    const std::int64_t daysLeft = integerOf(r.text(0, 1));
    return {r.text(0, 0),
            {!readable      ? "bad-date"sv
             : daysLeft < 0 ? "expired"sv
                            : "expiring"sv,
             readable ? std::optional(daysLeft) : std::nullopt, r.text(0, 2), r.text(0, 3),
             r.text(0, 4), static_cast<std::int32_t>(integerOf(r.text(0, 5))), r.text(0, 6)}};
}

// The last day expiring lists: DAYS after today, at most the last date of a
// four-digit year (every date that reads is one).
std::string expiringLimit(std::chrono::year_month_day today, std::int64_t withinDays) {
    using std::chrono::sys_days;
    const std::chrono::year_month_day last{std::chrono::year{9999}, std::chrono::December,
                                           std::chrono::day{31}};
    const std::int64_t room = (sys_days{last} - sys_days{today}).count(); // negative past the last
    if (withinDays >= room) {
        return isoDate(last);
    }
    return isoDate(std::chrono::year_month_day{sys_days{today} + std::chrono::days{withinDays}});
}

} // namespace

int runChainStock(const CommandRun& run) {
    const std::optional<PgConnection> chain = openChainToRead(run, "listed");
    if (!chain) {
        return 2;
    }
    const bool named = run.arguments.chainTextOption->count() > 0;
    std::vector<PgParameter> parameters{isoDate(run.today())};
    std::string sql(stockQuery);
    if (named) {
        parameters.emplace_back(run.arguments.text);
        sql += stockOfName;
    }
    sql += stockOrder;
    const std::optional<std::size_t> rows = writeChainRows(
        run, *chain, branchColumns<StockRow, stockColumns, 6>(), sql, parameters, stockRowOf);
    if (!rows) {
        return 2;
    }
    if (*rows == 0 && named) {
        run.err << programName << ": no drug named " << run.arguments.text << '\n';
        if (!offerChainNames(run, *chain, run.arguments.text)) {
            return 2;
        }
    }
    return listed(*rows);
}

namespace {
// The local listing's options added to a chain listing, with --to: the
// options a local command reads stay its own, the chain's are set apart.
template <class LocalOptions>
void chainListingOptions(CLI::App& command, CommandArguments& arguments, LocalOptions local) {
    CLI::Option* const localText = arguments.textOption;
    CLI::Option* const localAll = arguments.allOption;
    local(command, arguments);
    // Each pointer the local options set is the chain command's.
    if (arguments.textOption != localText) {
        arguments.chainTextOption = std::exchange(arguments.textOption, localText);
    }
    if (arguments.allOption != localAll) {
        arguments.chainAllOption = std::exchange(arguments.allOption, localAll);
    }
    chainToOption(command, arguments);
}
} // namespace

void chainStockOptions(CLI::App& command, CommandArguments& arguments) {
    chainListingOptions(command, arguments, stockOptions);
}

int runChainLot(const CommandRun& run) {
    const std::optional<PgConnection> chain = openChainToRead(run, "listed");
    if (!chain) {
        return 2;
    }
    const std::vector<PgParameter> parameters{run.arguments.text};
    const std::optional<std::size_t> rows =
        writeChainRows(run, *chain, branchColumns<LotRow, lotColumns, 8>(), std::string(lotQuery),
                       parameters, lotRowOf);
    return rows ? listed(*rows) : 2;
}

void chainLotOptions(CLI::App& command, CommandArguments& arguments) {
    chainListingOptions(command, arguments, lotOptions);
}

int runChainExpiring(const CommandRun& run) {
    const std::optional<PgConnection> chain = openChainToRead(run, "listed");
    if (!chain) {
        return 2;
    }
    const std::vector<PgParameter> parameters{
        isoDate(run.today()), expiringLimit(run.today(), run.arguments.withinDays),
        run.arguments.chainAllOption->count() > 0 ? "true" : "false"};
    const std::optional<std::size_t> rows =
        writeChainRows(run, *chain, branchColumns<ExpiringRow, expiringColumns, 7>(),
                       std::string(expiringQuery), parameters, expiringRowOf);
    return rows ? listed(*rows) : 2;
}

void chainExpiringOptions(CLI::App& command, CommandArguments& arguments) {
    chainListingOptions(command, arguments, expiringOptions);
}
