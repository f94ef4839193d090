#include "expired_lots_not_sold.h"

#include "store/dates.h"

#include "base/decimal.h"
#include "base/format_in_order.h"
#include "base/shell_word.h"
#include "base/text_appender.h"

#include <algorithm>
#include <iostream>
#include <string>

DayClock saleToday = &localToday;

namespace {

// The lots of one block of lines: a sale that passes over a great many lots
// writes its lines in blocks of a few hundred KiB, formatted on up to three
// other threads while the blocks before them are written (standard error is
// unbuffered: not one write a line, nor one text as large as all the lines).
constexpr std::size_t lotsABlock = 8192;

} // namespace

void tellOfExpiredLotsNotSold(std::string_view drugName, std::span<const Drug> passedOver) {
    const std::string name = shellWord(drugName);
    const std::string lotOf = " of " + name + " expired on ";
    const std::string command =
        "; remove it with pharmacy-db remove --reason expired --drug " + name + " ";
    const auto format = [&](std::size_t block, std::string& text) {
        const std::size_t first = block * lotsABlock;
        const std::size_t end = std::min(passedOver.size(), first + lotsABlock);
        TextAppender lines(text, (end - first) * (120 + 2 * name.size()));
        for (std::size_t k = first; k < end; ++k) {
            const Drug& lot = passedOver[k];
            const std::string id = shellWord(lot.getId());
            const Decimal boxes(lot.getLotSize());
            lines.put("Not sold: lot ", id, lotOf, lot.getExpirationDate(), " (", boxes.text(),
                      lot.getLotSize() == 1 ? " box)" : " boxes)", command, id, "\n");
        }
    };
    const std::size_t blocks = (passedOver.size() + lotsABlock - 1) / lotsABlock;
    formatInOrder(blocks, blocks > 1 ? formattingThreads(threadsAheadOfTheWriter) : 0, format,
                  [](std::string_view text) {
                      std::cerr.write(text.data(), static_cast<std::streamsize>(text.size()));
                  });
    std::cerr.flush();
}
