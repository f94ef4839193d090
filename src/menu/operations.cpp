// The menu's removals and sales: prompts, then the catalogue's own operations.

#include "console_readings.h"
#include "store/catalogue.h"
#include "store/drug_description.h"

#include <algorithm>
#include <string>

void Drug_description::sellDrug(std::int32_t& boxes) {
    if (lots.empty()) {
        printLine("Out of stock");
        return;
    }
    auto reachedEnd = lots.begin();
    for (; boxes > 0 && reachedEnd != lots.end(); ++reachedEnd) {
        reachedEnd->decrementLotSize(boxes);
    }
    // One pass over the lots the sale reached; the lots behind them move once.
    const auto keptEnd = std::remove_if(lots.begin(), reachedEnd,
                                        [](const Drug& lot) { return lot.getLotSize() <= 0; });
    lots.erase(keptEnd, reachedEnd);
    if (boxes > 0) {
        printLine("Out of stock, remains : " + std::to_string(boxes));
    }
}

void Pharmacy::removeDrug() {
    std::string drugName;
    askAnswerLine("Please enter a drug name", drugName);
    std::erase_if(drugs, [&drugName](const Drug_description& description) {
        return description.getName() == drugName;
    });
}

void Pharmacy::removeDrugLot() {
    std::string drugName;
    askAnswerLine("Please enter drug name", drugName);
    std::string lotId;
    askAnswerLine("Please enter id lot", lotId);
    if (Drug_description* description =
            toldIfMissing(findByName(drugName), "This drug doesn't exit")) {
        description->removeDrugLot(std::move(lotId));
    }
}

void Pharmacy::sellDrug() {
    std::string drugName;
    askAnswerLine("Please enter a drug name", drugName);
    std::int32_t boxes =
        askIntegerAnswer("How many boxes do you want to sell, shoudl be an integer");
    if (Drug_description* description =
            toldIfMissing(findByName(drugName), "This drug name has never been set up")) {
        description->sellDrug(boxes);
    }
}
