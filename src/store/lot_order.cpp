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
        if (!dates[a] || !dates[b]) {
            return dates[a].has_value() && !dates[b].has_value();
        }
        return *dates[a] < *dates[b];
    });
    return order;
}

std::optional<SaleOrderSlip> saleOrderSlip(std::span<const Drug> lots) {
    // Walking back from the end, the earliest-expiring counted lot behind
    // each place is known; the last place whose lot expires after it wins
    // the walk, so the first such lot of the list is found.
    std::optional<SaleOrderSlip> slip;
    std::optional<std::size_t> earliestBehind;
    year_month_day earliestDate{};
    for (std::size_t place = lots.size(); place-- > 0;) {
        year_month_day date{};
        if (lots[place].getLotSize() <= 0 || !readDateInto(lots[place].getExpirationDate(), date)) {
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
