// The menu's removals and sales: prompts, then the catalogue's own operations.

#include "console_readings.h"
#include "expired_lots_not_sold.h"
#include "name_suggestions.h"
#include "pharmacy.h"
#include "store/drug_description.h"
#include "unsaved_changes.h"

#include <chrono>
#include <span>
#include <string>

namespace {

// The sale on `today` and its own messages; what it took from each lot it
// reached (nothing without lots). A catalogue's sale goes through the
// catalogue, which records it. A drug whose lots have all expired has lots:
// its sale falls short of every box asked.
BoxesTaken sell(Drug_description& description, std::int32_t& boxes,
                std::chrono::year_month_day today, Catalogue* catalogue = nullptr) {
    const bool hadLots = !description.getLots().empty();
    BoxesTaken sale = catalogue != nullptr ? catalogue->takeBoxes(description, boxes, today)
                                           : description.takeBoxes(boxes, today);
    if (!hadLots) {
        printLine("Out of stock");
        return {};
    }
    boxes = sale.remaining;
    if (sale.shortfall() > 0) {
        printLine("Out of stock, remains : " + std::to_string(sale.shortfall()));
    }
    if (sale.reachedCount() > 0) {
        noteCatalogueChanged();
    }
    return sale;
}

} // namespace

void Drug_description::sellDrug(std::int32_t& boxes) {
    sell(*this, boxes, saleToday());
}

void Pharmacy::removeDrug() {
    std::string drugName;
    askAnswerLine("Please enter a drug name", drugName, drugNamesOf(held));
    if (!held.removeDescriptions(drugName).empty()) {
        noteCatalogueChanged();
    } else {
        tellSuggestionsAtTerminal(drugName, held);
    }
}

void Pharmacy::removeDrugLot() {
    std::string drugName;
    askAnswerLine("Please enter drug name", drugName, drugNamesOf(held));
    // Found before the lot is asked, whose Tab completes this drug's lots.
    Drug_description* named = held.findDescription(drugName);
    std::string lotId;
    askAnswerLine("Please enter id lot", lotId, lotIdsOf(named));
    if (Drug_description* description = toldIfMissing(named, "This drug doesn't exit")) {
        if (held.removeLots(*description, lotId) > 0) {
            noteCatalogueChanged();
        }
    } else {
        tellSuggestionsAtTerminal(drugName, held);
    }
}

void Pharmacy::sellDrug() {
    std::string drugName;
    askAnswerLine("Please enter a drug name", drugName, drugNamesOf(held));
    std::int32_t boxes =
        askIntegerAnswer("How many boxes do you want to sell, shoudl be an integer");
    if (Drug_description* description =
            toldIfMissing(held.findDescription(drugName), "This drug name has never been set up")) {
        const BoxesTaken sale = sell(*description, boxes, saleToday(), &held);
        // The lots passed over come first among the lots left.
        tellOfExpiredLotsNotSold(description->getName(),
                                 std::span(description->getLots()).first(sale.passedOver.size()));
    } else {
        tellSuggestionsAtTerminal(drugName, held);
    }
}
