#pragma once

// pharmacy-db arrange: every drug's lots in expiration order, so that the
// menu's sales, which take them front to back, sell first what expires first.

#include "output.h"
#include "store/catalogue.h"
#include "write_path.h"

#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

// A lot that arranging moved, at its new place; places counted from 1, the
// first sold first.
struct ArrangedLot {
    const Drug_description* drug;
    const Drug* lot;
    std::int64_t oldPlace;
    std::int64_t newPlace;
};

// Arranges the lots of every description, or of the first one named `name`
// as the menu finds names, and returns the lots that moved, in catalogue
// order and by new place; none (no vector) when no description has that name.
std::optional<std::vector<ArrangedLot>> arrangeCatalogue(Catalogue& pharmacy,
                                                         const std::optional<std::string>& name);

// "Arranged N lots of K drugs": N lots moved, under K descriptions.
std::string arrangedSummary(std::span<const ArrangedLot> moved);

std::span<const Column<ArrangedLot>> arrangedColumns();

// The whole command, on the write commands' path: the lots of every drug, or
// of the first named `name`, listed for a dry run, or arranged and saved,
// summed up on `err`. A file with nothing to move is not written to. Returns
// the exit status.
int runArrange(const WriteRun& run, const std::optional<std::string>& name, Catalogue& pharmacy,
               OutputBuffer& out, std::ostream& err);
