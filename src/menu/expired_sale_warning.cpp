#include "expired_sale_warning.h"

#include "store/dates.h"

#include "base/decimal.h"

#include <iostream>
#include <string>

DayClock saleToday = &localToday;

void warnOfExpiredLots(std::string_view drugName, const BoxesTaken& sale,
                       std::chrono::year_month_day today) {
    // Gathered, then written at once: standard error is unbuffered, and a
    // sale may reach a great many expired lots.
    std::string warnings;
    for (std::size_t k = 0; k < sale.reachedCount(); ++k) {
        const LotTaking lot = sale.taking(k);
        std::chrono::year_month_day expiration{};
        if (lot.taken <= 0 || !readDateInto(lot.expirationDate, expiration) ||
            !(expiration < today)) {
            continue;
        }
        warnings.append("Warning: ")
            .append(Decimal(lot.taken).text())
            .append(lot.taken == 1 ? " box" : " boxes")
            .append(" sold from lot ")
            .append(lot.id)
            .append(" of ")
            .append(drugName)
            .append(", expired on ")
            .append(lot.expirationDate)
            .append("\n");
    }
    std::cerr.write(warnings.data(), static_cast<std::streamsize>(warnings.size()));
    std::cerr.flush();
}
