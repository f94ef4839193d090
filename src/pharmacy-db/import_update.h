#pragma once

// import drugs --update: a row whose name the catalogue holds corrects the
// fields of the first description of that name, its lots kept; what each
// row changes, said by the import's column names.

#include "import_drugs.h"
#include "store/catalogue.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The columns whose values differ between `held` and `row` (its lots
// aside), by their names in the import's header, in the header's order of
// export drugs; the name is the same in both.
std::vector<std::string_view> changedFields(const Drug_description& held,
                                            const Drug_description& row);

// The fields joined by ", ": an edit-drug entry's detail, a dry run's line.
std::string joinedFields(const std::vector<std::string_view>& fields);

// What a row of an update does: corrects the first description of its name,
// adds a description, or changes nothing.
struct UpdateCounts {
    std::size_t updated = 0;
    std::size_t added = 0;
    std::size_t unchanged = 0;
    bool changesSomething() const { return updated + added > 0; }
};

// "Updated N drugs, added K (U unchanged)".
std::string updateSummary(const UpdateCounts& counts);

// Replaces the fields of the first description named as `row` with its
// fields, its lots kept, with one edit-drug entry that names the fields
// changed; returns false, changing nothing, when none changes.
bool correctDescription(Catalogue& pharmacy, const Drug_description& row);

// The rows of an update applied in file order to `pharmacy`: each held name
// corrected (correctDescription), and the descriptions to add left in
// `added` for applyImport; with the dry run's line of each row, "NAME:
// FIELD, FIELD", "NAME: added" or "NAME: unchanged".
struct UpdateOutcome {
    UpdateCounts counts;
    std::string lines;
    std::vector<ImportedDrug> added;
};
UpdateOutcome applyUpdate(Catalogue& pharmacy, std::vector<ImportedDrug> drugs);
