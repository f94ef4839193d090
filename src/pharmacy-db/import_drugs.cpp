#include "import_drugs.h"

#include "import_update.h"
#include "report_columns.h"

#include <array>
#include <cerrno>
#include <limits>
#include <new>
#include <string_view>
#include <unordered_map>
#include <variant>

namespace {

// The order must match the Place enumerators below, which index the places matchHeader returns for
// these names.
constexpr std::array<std::string_view, 11> columns{"name",           "form",
                                                   "composition",    "indications",
                                                   "administration", "contraindications",
                                                   "laboratory",     "laboratory_address",
                                                   "authorisation",  "first_authorisation",
                                                   "renewal"};
// What export drugs adds, which a description's lots decide.
constexpr std::array<std::string_view, 2> ignoredColumns{"lots", "boxes"};

// Each value is the position of its name in columns: addressColumn is 7, and laboratory_address is
// the eighth name. A column added or moved in one list has to change in the other too, or cells
// are read from the wrong column.
enum Place : std::size_t {
    nameColumn,
    formColumn,
    compositionColumn,
    indicationsColumn,
    administrationColumn,
    contraindicationsColumn,
    laboratoryColumn,
    addressColumn,
    authorisationColumn,
    firstAuthorisationColumn,
    renewalColumn
};

constexpr std::string_view separator = "; ";

// The items of a joined cell; an empty cell is an empty list.
std::vector<std::string> itemsOf(std::string_view text) {
    std::vector<std::string> items;
    if (text.empty()) {
        return items;
    }
    for (std::size_t start = 0;;) {
        const std::size_t end = text.find(separator, start);
        // For "a; b" the first separator is at 1, giving "a", and start moves to 3; the next find
        // returns npos, and substr cuts the overlong count at the end, giving "b". A trailing
        // separator yields a last empty item.
        items.emplace_back(text.substr(start, end - start));
        if (end == std::string_view::npos) {
            return items;
        }
        start = end + separator.size();
    }
}

// The 32-bit limits are held as 64-bit values to suit integerCell, whose range check makes the
// later casts to int32_t lossless.
constexpr std::int64_t int32Low = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t int32High = std::numeric_limits<std::int32_t>::max();

// The composition of a cell, or the reason it is none.
std::variant<std::vector<tComposition>, std::string> compositionOf(std::string_view text) {
    std::vector<tComposition> composition;
    const std::vector<std::string> items = itemsOf(text);
    for (std::size_t k = 0; k < items.size(); ++k) {
        const std::string& item = items[k];
        // The last = divides name from quantity, so a name may itself hold one: "a=b=5" is the
        // name "a=b" with quantity 5. An item ending in = has an empty quantity, which integerCell
        // refuses.
        const std::size_t equals = item.rfind('=');
        const std::string number = std::to_string(k + 1);
        if (equals == std::string::npos) {
            return "composition item " + number + " has no =";
        }
        const auto quantity =
            integerCell(std::string_view(item).substr(equals + 1), int32Low, int32High);
        if (!quantity) {
            return "the quantity of composition item " + number +
                   " is not a whole number from -2147483648 to 2147483647";
        }
        composition.emplace_back(item.substr(0, equals), static_cast<std::int32_t>(*quantity));
    }
    return composition;
}

} // namespace

ImportPlan planImport(const Catalogue& pharmacy, const CsvTable& table,
                      const ImportOptions& options) {
    ImportPlan plan;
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
    const HeaderMatch match = matchHeader(header, columns, ignoredColumns);
    checks.missing = match.missing;
    checks.unknown = match.unknown;
    if (!checks.missing.empty()) {
        return plan;
    }
    if (auto doubled = doubledColumn(match)) {
        checks.bad.push_back(std::move(*doubled));
        return plan;
    }
    // Each name: the line that brought it, 0 for a description already held.
    std::unordered_map<std::string, std::uint64_t> names;
    names.reserve(pharmacy.getCatalogue().size() + table.rows.size());
    for (const Drug_description& description : pharmacy.getCatalogue()) {
        names.emplace(description.getName(), 0);
    }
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
        Drug_description::Fields fields;
        fields.name = textCell(cell(nameColumn));
        if (auto problem = unnameable(fields.name, "the name")) {
            bad(std::move(*problem)); // the menu could never name it
            continue;
        }
        const auto known = names.find(fields.name);
        const bool held = options.update && known != names.end() && known->second == 0;
        if (known != names.end() && !held) {
            if (options.skipExisting) {
                ++plan.skipped;
            } else if (known->second == 0) {
                bad("a drug of that name is already in the catalogue");
            } else {
                bad("the name is repeated in the file (line " + std::to_string(known->second) +
                    ")");
            }
            continue;
        }
        auto composition = compositionOf(textCell(cell(compositionColumn)));
        if (const auto* reason = std::get_if<std::string>(&composition)) {
            bad(*reason);
            continue;
        }
        const auto authorisation = integerCell(cell(authorisationColumn), int32Low, int32High);
        if (!authorisation) {
            bad("the authorisation number is not a whole number from -2147483648 to 2147483647");
            continue;
        }
        names.insert_or_assign(fields.name, row->line); // a held name's next row repeats it
        fields.composition = std::get<std::vector<tComposition>>(std::move(composition));
        fields.form = textCell(cell(formColumn));
        fields.indications = textCell(cell(indicationsColumn));
        fields.drugAdministration = itemsOf(textCell(cell(administrationColumn)));
        fields.contraindication = itemsOf(textCell(cell(contraindicationsColumn)));
        fields.laboratory = {textCell(cell(laboratoryColumn)), textCell(cell(addressColumn))};
        fields.autorisationNumber = static_cast<std::int32_t>(*authorisation);
        fields.firstAutorisation = textCell(cell(firstAuthorisationColumn));
        fields.renewAutorisation = textCell(cell(renewalColumn));
        plan.drugs.push_back({row->line, Drug_description(std::move(fields)), held});
    }
    if (table.error) {
        checks.bad.push_back({table.error->line, table.error->reason});
    }
    if (!checks.bad.empty()) {
        plan.drugs.clear();
    }
    return plan;
}

std::vector<ExportDrugRow> importRows(const std::vector<ImportedDrug>& drugs,
                                      std::vector<DescriptionView>& views) {
    views.clear();
    // The rows keep pointers to elements of views, and growing the vector would leave them
    // dangling, so the full size is reserved before the first push. The caller has to keep both
    // views and drugs alive while it uses the rows.
    views.reserve(drugs.size());
    std::vector<ExportDrugRow> rows;
    rows.reserve(drugs.size());
    for (const ImportedDrug& imported : drugs) {
        const Drug_description& drug = imported.description;
        views.push_back({
            .name = drug.getName(),
            .composition = {},
            .form = drug.getForm(),
            .indications = drug.getIndications(),
            .administration = {},
            .contraindication = {},
            .laboratoryName = drug.getLaboratory().name,
            .laboratoryAddress = drug.getLaboratory().address,
            .autorisationNumber = drug.getAutorisationNumber(),
            .firstAutorisation = drug.getFirstAutorisation(),
            .renewAutorisation = drug.getRenewAutorisation(),
        });
        // The lists are passed by pointer to the imported description, which is why the view's own
        // list members stay empty.
        rows.push_back({&views.back(), &drug.getComposition(), &drug.getDrugAdministration(),
                        &drug.getContraindication(), 0});
    }
    return rows;
}

void applyImport(Catalogue& pharmacy, std::vector<ImportedDrug> drugs, std::string_view source) {
    std::vector<Drug_description> descriptions;
    std::vector<std::string> details;
    descriptions.reserve(drugs.size());
    details.reserve(drugs.size());
    for (ImportedDrug& drug : drugs) {
        descriptions.push_back(std::move(drug.description));
        details.push_back(std::string(source) + ":" + std::to_string(drug.line));
    }
    pharmacy.insertDescriptions(std::move(descriptions), details);
}

int runImportDrugs(const WriteRun& run, const CsvInput& input, const ImportOptions& options,
                   Catalogue& pharmacy, OutputBuffer& out, std::ostream& err) {
    const std::optional<std::string> bytes = readInput(input, err);
    if (!bytes) {
        return 2;
    }
    CsvTable table;
    try {
        table = readCsv(*bytes, input.delimiter);
    } catch (const std::bad_alloc&) {
        reportUnreadable(input, ENOMEM, err);
        return 2;
    }
    std::size_t added = 0;
    std::uint64_t skipped = 0;
    std::optional<UpdateCounts> updated;
    WriteRun starting = run; // without a database file, one is started
    starting.missingIsEmpty = true;
    const int status = runWrite(
        starting, pharmacy,
        [&](Catalogue& catalogue, std::vector<AddedLot>&) {
            ImportPlan plan = planImport(catalogue, table, options);
            if (!reportChecks(plan.checks, input, err)) {
                return 2;
            }
            if (options.update) {
                UpdateOutcome update = applyUpdate(catalogue, std::move(plan.drugs));
                updated = update.counts;
                if (run.dryRun) {
                    out.write(update.lines);
                } else {
                    applyImport(catalogue, std::move(update.added), input.shownName());
                }
                return update.counts.changesSomething() ? 0 : 1;
            }
            if (plan.drugs.empty()) {
                reportNothingToAdd(
                    input, "no drug to add (" + std::to_string(plan.skipped) + " skipped)", err);
                return 1;
            }
            if (run.dryRun) {
                std::vector<DescriptionView> views;
                listDryRun<ExportDrugRow>(run, exportDrugColumns(), importRows(plan.drugs, views),
                                          out, err);
                return 0;
            }
            added = plan.drugs.size();
            skipped = plan.skipped;
            // Each description an add-drug entry of the ledger, with its
            // FILE:LINE.
            applyImport(catalogue, std::move(plan.drugs), input.shownName());
            return 0;
        },
        err);
    if (updated && status <= 1) {
        err << updateSummary(*updated) << '\n';
        return status;
    }
    if (status == 0 && !run.dryRun) {
        err << "Imported " << added << (added == 1 ? " drug" : " drugs") << " (" << skipped
            << " skipped) into " << run.databasePath << '\n';
    }
    return status;
}
