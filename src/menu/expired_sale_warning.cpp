#include "expired_sale_warning.h"

#include "store/dates.h"

#include "base/decimal.h"
#include "base/format_in_order.h"
#include "base/text_appender.h"

#include <algorithm>
#include <iostream>
#include <string>

DayClock saleToday = &localToday;

namespace {

// The lots of one block of lines: a sale of a great many expired lots writes
// its lines in blocks of a few hundred KiB, formatted on up to three other
// threads while the blocks before them are written (standard error is
// unbuffered: not one write a line, nor one text as large as all the lines).
constexpr std::size_t lotsABlock = 8192;

} // namespace

void warnOfExpiredLots(std::string_view drugName, const BoxesTaken& sale,
                       std::chrono::year_month_day today) {
    constexpr std::string_view opening = "Warning: ";
    constexpr std::string_view soldFrom = " sold from lot ";
    const std::string lotOf = std::string(" of ").append(drugName).append(", expired on ");
    const auto format = [&](std::size_t block, std::string& text) {
        const std::size_t first = block * lotsABlock;
        const std::size_t end = std::min(sale.reachedCount(), first + lotsABlock);
        TextAppender lines(text, (end - first) * 80);
        for (std::size_t k = first; k < end; ++k) {
            const LotTaking lot = sale.taking(k);
            std::chrono::year_month_day expiration{};
            if (lot.taken <= 0 || !readDateInto(lot.expirationDate, expiration) ||
                !(expiration < today)) {
                continue;
            }
            const Decimal taken(lot.taken);
            lines.put(opening, taken.text(), lot.taken == 1 ? " box" : " boxes", soldFrom, lot.id,
                      lotOf, lot.expirationDate, "\n");
        }
    };
    const std::size_t blocks = (sale.reachedCount() + lotsABlock - 1) / lotsABlock;
    formatInOrder(blocks, blocks > 1 ? formattingThreads(threadsAheadOfTheWriter) : 0, format,
                  [](std::string_view text) {
                      std::cerr.write(text.data(), static_cast<std::streamsize>(text.size()));
                  });
    std::cerr.flush();
}
