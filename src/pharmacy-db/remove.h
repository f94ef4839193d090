#pragma once

// pharmacy-db remove: every lot of one id taken out of the stock, across
// drugs or under one, with the reason the ledger keeps (a recall, expiry).

#include "output.h"
#include "reports.h"
#include "store/catalogue.h"
#include "write_path.h"

#include <array>
#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

// The reasons a removal may give, as --reason takes them.
inline constexpr std::array<std::string_view, 6> removalReasons{"recall",   "expired", "damaged",
                                                                "returned", "lost",    "other"};

struct RemovalRequest {
    std::string lotId;
    std::string reason;
    std::optional<std::string> drug; // only the first description of this name
    std::optional<std::string> note;
};

// The ledger detail of each lot removed: "REASON", or "REASON: NOTE".
std::string removalDetail(const RemovalRequest& request);

// The lots a removal takes, in `lot`'s rows, each with the place of its
// description in the catalogue; none (no vector) when the request names a
// drug that no description has.
struct LotsToRemove {
    std::vector<LotRow> rows;
    std::vector<std::size_t> descriptions; // catalogue places, in order, each once
};
std::optional<LotsToRemove> lotsToRemove(const Catalogue& pharmacy, const RemovalRequest& request);

// "Removed N lots (B boxes) of ID: REASON".
std::string removalSummary(const RemovalRequest& request, const std::vector<LotRow>& rows);

// The whole command, on the write commands' path: the lots listed for a dry
// run, or removed and saved, summed up on `err`. A file without such a lot
// is not written to (status 1). Returns the exit status.
int runRemove(const WriteRun& run, const RemovalRequest& request, Catalogue& pharmacy,
              OutputBuffer& out, std::ostream& err);
