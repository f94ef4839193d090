#pragma once

// check's sale-order finding: a drug whose next sales would take a lot before
// one that expires earlier.

#include "reports.h"
#include "store/drug_description.h"

#include <optional>

// The finding of one description, if its lots that hold boxes and have
// readable dates are out of expiration order: about the first lot sold before
// an earlier-expiring one, with the detail "lot A (DATE) is sold before lot B
// (DATE)", B being the earliest-expiring lot after A.
std::optional<Finding> saleOrderFinding(const Drug_description& drug);
