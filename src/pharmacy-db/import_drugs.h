#pragma once

// pharmacy-db import drugs: one description a row of a stock-take's CSV, in
// the columns export drugs writes, all checked before any goes in.

#include "csv_import.h"
#include "reports.h"
#include "store/catalogue.h"
#include "write_path.h"

#include <cstdint>
#include <vector>

struct ImportOptions {
    bool skipExisting = false; // a name already in, or met before in the file, left out
    bool update = false;       // a name already in corrects its first description
};

struct ImportedDrug {
    std::uint64_t line = 0;
    Drug_description description;
    bool held = false; // with update: the catalogue holds its name
};

struct ImportPlan {
    ImportChecks checks;
    std::vector<ImportedDrug> drugs; // in file order; none when a check failed
    std::uint64_t skipped = 0;
};

// The checks of every row of `table` (header first) against the catalogue,
// and the descriptions they make.
ImportPlan planImport(const Catalogue& pharmacy, const CsvTable& table,
                      const ImportOptions& options);

// The descriptions as export drugs lists them; the rows point into `views`,
// which must outlive them.
std::vector<ExportDrugRow> importRows(const std::vector<ImportedDrug>& drugs,
                                      std::vector<DescriptionView>& views);

// Inserts each at its name-ordered place.
// `source`: the CSV file as messages name it, for each entry's FILE:LINE.
void applyImport(Catalogue& pharmacy, std::vector<ImportedDrug> drugs, std::string_view source);

// The whole command, as runReceive; without a database file it starts one.
int runImportDrugs(const WriteRun& run, const CsvInput& input, const ImportOptions& options,
                   Catalogue& pharmacy, OutputBuffer& out, std::ostream& err);
