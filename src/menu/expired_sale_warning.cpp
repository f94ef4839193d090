#include "expired_sale_warning.h"

#include "store/dates.h"

#include <iostream>
#include <string>

DayClock saleToday = &localToday;

void warnOfExpiredLots(std::string_view drugName, std::span<const LotTaking> lots,
                       std::chrono::year_month_day today) {
    for (const LotTaking& lot : lots) {
        std::chrono::year_month_day expiration{};
        if (lot.taken <= 0 || !readDateInto(lot.expirationDate, expiration) ||
            !(expiration < today)) {
            continue;
        }
        std::cerr << "Warning: " << lot.taken << (lot.taken == 1 ? " box" : " boxes")
                  << " sold from lot " << lot.id << " of " << drugName << ", expired on "
                  << lot.expirationDate << '\n';
    }
    std::cerr.flush();
}
