#pragma once

// A menu run's changes applied again to the database file as another run
// left it: each as the menu's own operation would apply it to that file, so
// that two counters on one file lose nothing of each other's work.

#include "store/catalogue.h"
#include "store/drug.h"
#include "store/run_changes.h"

#include <string>
#include <vector>

// What the merge found other than the run had found at the counter.
struct MergeOutcome {
    // One line each, for standard error after the save's own lines; the
    // name of the file of unmerged lots is added by the save.
    std::vector<std::string> notices;
    // Lots the merge could not keep: added to a description another run
    // removed, or another run's lots that a removal of a description took.
    std::vector<Drug> unmerged;
    // The notices among `notices` that name the file of unmerged lots.
    std::vector<std::size_t> naming;
};

// Applies `changes`, in order, to `now`: a description at its name-ordered
// place (after those of equal name); a lot at the end of the lots of the
// description the lookup by name finds now; a removal by id of every lot of
// that id there now; a removal of a description of every description of
// that name now; a sale first from the counter's lots (by id) as far as they
// still hold the boxes, the rest by the sale's rules, on the counter's day:
// never from a lot expired then. Each change is recorded in `now`'s pending
// changes at the time it was made; each difference also as a not-merged
// entry.
MergeOutcome applyRunChanges(const RunChanges& changes, Catalogue& now);
