// The menu's removals and sales: prompts, then the catalogue's own operations.

#include "console_readings.h"
#include "expired_sale_warning.h"
#include "store/catalogue.h"
#include "store/drug_description.h"
#include "unsaved_changes.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

// The sale and its own messages; the lots it reached (none without lots).
std::vector<LotTaken> sell(Drug_description& description, std::int32_t& boxes) {
    if (description.getLots().empty()) {
        printLine("Out of stock");
        return {};
    }
    Sale sale = description.takeBoxes(boxes);
    boxes = sale.remaining;
    if (boxes > 0) {
        printLine("Out of stock, remains : " + std::to_string(boxes));
    }
    if (!sale.lots.empty()) {
        noteCatalogueChanged();
    }
    return std::move(sale.lots);
}

} // namespace

void Drug_description::sellDrug(std::int32_t& boxes) {
    sell(*this, boxes);
}

void Pharmacy::removeDrug() {
    std::string drugName;
    askAnswerLine("Please enter a drug name", drugName);
    if (std::erase_if(drugs, [&drugName](const Drug_description& description) {
            return description.getName() == drugName;
        }) > 0) {
        noteCatalogueChanged();
    }
}

void Pharmacy::removeDrugLot() {
    std::string drugName;
    askAnswerLine("Please enter drug name", drugName);
    std::string lotId;
    askAnswerLine("Please enter id lot", lotId);
    if (Drug_description* description =
            toldIfMissing(findByName(drugName), "This drug doesn't exit")) {
        const std::size_t lotsBefore = description->getLots().size();
        description->removeDrugLot(std::move(lotId));
        if (description->getLots().size() != lotsBefore) {
            noteCatalogueChanged();
        }
    }
}

void Pharmacy::sellDrug() {
    std::string drugName;
    askAnswerLine("Please enter a drug name", drugName);
    std::int32_t boxes =
        askIntegerAnswer("How many boxes do you want to sell, shoudl be an integer");
    if (Drug_description* description =
            toldIfMissing(findByName(drugName), "This drug name has never been set up")) {
        const std::vector<LotTaken> reached = sell(*description, boxes);
        warnOfExpiredLots(description->getName(), reached, saleToday());
    }
}
