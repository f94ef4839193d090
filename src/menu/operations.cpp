// The menu's removals and sales: prompts, then the catalogue's own operations.

#include "console_readings.h"
#include "store/catalogue.h"
#include "store/drug_description.h"

#include <string>

namespace {

// What the menu says of a sale: "Out of stock" for a drug that had no lots,
// else the shortfall, if any.
void tellSale(bool hadLots, const BoxesTaken& sale) {
    if (!hadLots) {
        printLine("Out of stock");
    } else if (sale.shortfall() > 0) {
        printLine("Out of stock, remains : " + std::to_string(sale.shortfall()));
    }
}

} // namespace

void Drug_description::sellDrug(std::int32_t& boxes) {
    const bool hadLots = !lots.empty();
    const BoxesTaken sale = takeBoxes(boxes);
    boxes = sale.remaining;
    tellSale(hadLots, sale);
}

void Pharmacy::removeDrug() {
    std::string drugName;
    askAnswerLine("Please enter a drug name", drugName);
    removeDescriptions(drugName);
}

void Pharmacy::removeDrugLot() {
    std::string drugName;
    askAnswerLine("Please enter drug name", drugName);
    std::string lotId;
    askAnswerLine("Please enter id lot", lotId);
    if (Drug_description* description =
            toldIfMissing(findDescription(drugName), "This drug doesn't exit")) {
        removeLots(*description, lotId);
    }
}

void Pharmacy::sellDrug() {
    std::string drugName;
    askAnswerLine("Please enter a drug name", drugName);
    std::int32_t boxes =
        askIntegerAnswer("How many boxes do you want to sell, shoudl be an integer");
    if (Drug_description* description =
            toldIfMissing(findDescription(drugName), "This drug name has never been set up")) {
        const bool hadLots = !description->getLots().empty();
        tellSale(hadLots, takeBoxes(*description, boxes));
    }
}
