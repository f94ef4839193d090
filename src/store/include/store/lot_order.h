#pragma once

// The order in which a drug's lots should be sold: first expired, first out.
// The sale takes the lots front to back, so this is the order they are kept in.

#include "store/drug.h"

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

// The lots' places in expiration order: readable yyyy/mm/dd dates ascending,
// equal dates in their order, then the lots whose date cannot be read, in
// their order. Element k is the present place of the lot that belongs at k.
std::vector<std::size_t> expirationOrder(std::span<const Drug> lots);

// Two lots that the next sales would take in the wrong order: `sooner` (the
// first lot sold before one that expires earlier) and `earlier` (the
// earliest-expiring lot after it). Places in the list, from 0.
struct SaleOrderSlip {
    std::size_t sooner = 0;
    std::size_t earlier = 0;
};

// The first slip among the lots that hold boxes and have readable dates; none
// when those are in expiration order.
std::optional<SaleOrderSlip> saleOrderSlip(std::span<const Drug> lots);
