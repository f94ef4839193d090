#include "expired_sale_warning.h"

#include "store/dates.h"

#include "base/decimal.h"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <string>

DayClock saleToday = &localToday;

namespace {
// Standard error is unbuffered: the lines go in blocks of about this size,
// not one write a line, nor one text as large as all the lines of a sale of a
// great many expired lots.
constexpr std::size_t warningBlock = std::size_t{64} * 1024;
} // namespace

void warnOfExpiredLots(std::string_view drugName, const BoxesTaken& sale,
                       std::chrono::year_month_day today) {
    std::string block(warningBlock, '\0');
    std::size_t used = 0;
    const auto write = [&] {
        std::cerr.write(block.data(), static_cast<std::streamsize>(used));
        used = 0;
    };
    // Pieces copied straight into the block: appends to a text test its
    // room at every piece.
    const auto put = [&](std::string_view piece) {
        std::memcpy(block.data() + used, piece.data(), piece.size());
        used += piece.size();
    };
    constexpr std::string_view opening = "Warning: ";
    constexpr std::string_view soldFrom = " sold from lot ";
    const std::string lotOf = std::string(" of ").append(drugName).append(", expired on ");
    for (std::size_t k = 0; k < sale.reachedCount(); ++k) {
        const LotTaking lot = sale.taking(k);
        std::chrono::year_month_day expiration{};
        if (lot.taken <= 0 || !readDateInto(lot.expirationDate, expiration) ||
            !(expiration < today)) {
            continue;
        }
        const Decimal taken(lot.taken);
        const std::string_view boxes = lot.taken == 1 ? " box" : " boxes";
        const std::size_t length = opening.size() + taken.text().size() + boxes.size() +
                                   soldFrom.size() + lot.id.size() + lotOf.size() +
                                   lot.expirationDate.size() + 1;
        if (used + length > block.size()) {
            write();
            block.resize(std::max(block.size(), length));
        }
        put(opening);
        put(taken.text());
        put(boxes);
        put(soldFrom);
        put(lot.id);
        put(lotOf);
        put(lot.expirationDate);
        put("\n");
    }
    write();
    std::cerr.flush();
}
