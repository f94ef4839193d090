// The menu's removals and sales: prompts, then the catalogue's own operations.

#include "console_readings.h"
#include "store/catalogue.h"
#include "store/drug_description.h"

#include <string>

void Drug_description::sellDrug(std::int32_t& boxes) {
    if (lots.empty()) {
        printLine("Out of stock");
        return;
    }
    const BoxesTaken sale = takeBoxes(boxes);
    boxes = sale.remaining;
    if (sale.shortfall() > 0) {
        printLine("Out of stock, remains : " + std::to_string(sale.shortfall()));
    }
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
        description->removeLots(lotId);
    }
}

void Pharmacy::sellDrug() {
    std::string drugName;
    askAnswerLine("Please enter a drug name", drugName);
    std::int32_t boxes =
        askIntegerAnswer("How many boxes do you want to sell, shoudl be an integer");
    if (Drug_description* description =
            toldIfMissing(findDescription(drugName), "This drug name has never been set up")) {
        description->sellDrug(boxes);
    }
}
