/*
 * Words as a finding the pair of lots that saleOrderSlip picks out of a drug's lots; without a
 * pair there is no finding.
 */
#include "sale_order.h"

#include "store/lot_order.h"

#include <string>

std::optional<Finding> saleOrderFinding(const Drug_description& drug) {
    const std::vector<Drug>& lots = drug.getLots();
    const std::optional<SaleOrderSlip> slip = saleOrderSlip(lots);
    if (!slip) {
        return std::nullopt;
    }
    // The slip holds positions, so they must index the same, unchanged vector that saleOrderSlip
    // was given.
    const Drug& sooner = lots[slip->sooner];
    const Drug& earlier = lots[slip->earlier];
    return Finding{"sale-order", drug.getName(), sooner.getId(),
                   "lot " + sooner.getId() + " (" + sooner.getExpirationDate() +
                       ") is sold before lot " + earlier.getId() + " (" +
                       earlier.getExpirationDate() + ")"};
}
