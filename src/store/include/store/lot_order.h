#pragma once

// The order in which a drug's lots should be sold: first expired, first out.
// The sale takes the lots front to back, so this is the order they are kept in.

#include "store/dates.h"
#include "store/drug.h"

#include <chrono>
#include <cstddef>
#include <iterator>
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
// The same over any lots, their boxes and expiration texts read by `boxes`
// and `expiration`: a description's lots as the file's records pass.
template <class Lots, class Boxes, class Expiration>
std::optional<SaleOrderSlip> saleOrderSlipOf(const Lots& lots, Boxes boxes, Expiration expiration) {
    // Walking back from the end, the earliest-expiring counted lot behind
    // each place is known; the last place whose lot expires after it wins
    // the walk, so the first such lot of the list is found.
    std::optional<SaleOrderSlip> slip;
    std::optional<std::size_t> earliestBehind;
    std::chrono::year_month_day earliestDate{};
    for (std::size_t place = std::size(lots); place-- > 0;) {
        std::chrono::year_month_day date{};
        if (boxes(lots[place]) <= 0 || !readDateInto(expiration(lots[place]), date)) {
            continue;
        }
        if (earliestBehind && earliestDate < date) {
            slip = SaleOrderSlip{place, *earliestBehind};
        }
        // Among equal dates the first one behind is the one named.
        if (!earliestBehind || !(earliestDate < date)) {
            earliestBehind = place;
            earliestDate = date;
        }
    }
    return slip;
}
