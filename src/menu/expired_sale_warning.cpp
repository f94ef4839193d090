#include "expired_sale_warning.h"

#include "store/dates.h"

#include "base/decimal.h"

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
    std::string block;
    block.reserve(warningBlock);
    const auto write = [&block] {
        std::cerr.write(block.data(), static_cast<std::streamsize>(block.size()));
        block.clear();
    };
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
        constexpr std::string_view opening = "Warning: ";
        constexpr std::string_view soldFrom = " sold from lot ";
        const std::size_t length = opening.size() + taken.text().size() + boxes.size() +
                                   soldFrom.size() + lot.id.size() + lotOf.size() +
                                   lot.expirationDate.size() + 1;
        if (block.size() + length > warningBlock && !block.empty()) {
            write();
        }
        block.append(opening)
            .append(taken.text())
            .append(boxes)
            .append(soldFrom)
            .append(lot.id)
            .append(lotOf)
            .append(lot.expirationDate)
            .append("\n");
    }
    write();
    std::cerr.flush();
}
