/*
 * Ranks lots by expiration date as a list of indexes, leaving the lots where they are, and builds
 * a sale slip from their sizes and date texts.
 */
#include "store/lot_order.h"

#include "store/dates.h"

#include <algorithm>
#include <chrono>
#include <numeric>

using std::chrono::year_month_day;

std::vector<std::size_t> expirationOrder(std::span<const Drug> lots) {
    // A lot's date is read once; an unreadable one sorts after every date.
    std::vector<std::optional<year_month_day>> dates(lots.size());
    std::ranges::transform(lots, dates.begin(),
                           [](const Drug& lot) { return readDate(lot.getExpirationDate()); });
    std::vector<std::size_t> order(lots.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::ranges::stable_sort(order, [&dates](std::size_t a, std::size_t b) {
        // Two unreadable dates count as equal, so the stable sort keeps their given order: dates
        // {none, May, none, March} of one year give 3, 1, 0, 2.
        if (!dates[a] || !dates[b]) {
            return dates[a].has_value() && !dates[b].has_value();
        }
        return *dates[a] < *dates[b];
    });
    return order;
}

std::optional<SaleOrderSlip> saleOrderSlip(std::span<const Drug> lots) {
    return saleOrderSlipOf(
        lots, [](const Drug& lot) { return lot.getLotSize(); },
        [](const Drug& lot) -> std::string_view { return lot.getExpirationDate(); });
}
