#include "entry.h"

#include "console_readings.h"
#include "name_suggestions.h"
#include "pharmacy.h"
#include "store/drug.h"
#include "store/drug_description.h"
#include "unsaved_changes.h"

#include <iostream>

// Asks for everything but the name, which the caller supplies. The dates are stored as typed,
// without a check, and a lot size that does not start with a number becomes 0.
Drug::Drug(const std::string& drugName) : name(drugName) {
    askAnswerLine("Please enter id lot", id);
    askAnswerLine("Please enter the manufacture date, separated by yyyy/mm/dd", manufactureDate);
    askAnswerLine("Please enter the expiration date, separated by yyyy/mm/dd", expirationDate);
    lotSize = askIntegerAnswer("Please enter the lot size");
}

void Drug_description::setName() {
    askAnswerLine("Enter drug name", name);
}

void Drug_description::setForm() {
    askAnswerLine("Enter drug form", form);
}

namespace {
// Asks for an element's quantity until an integer comes; false at end of input.
bool readQuantity(std::int32_t& quantity) {
    printLine("Enter quantity element (integer only) :");
    // Only the number is consumed. The line break after it stays in the stream, and the next
    // readAnswerLine skips it as leading whitespace.
    while (!readIntegerWord(quantity)) {
        // The end of input must leave the loop here; recovering would clear it and ask again.
        if (std::cin.eof()) {
            return false;
        }
        recoverFromInvalidEntry();
        printLine("Enter quantity element (integer only) :");
    }
    return true;
}
} // namespace

void Drug_description::setComposition() {
    std::vector<tComposition> elements;
    for (;;) {
        printLine("enter q instead of name composition if you want to leave the loop of new "
                  "composition element");
        printLine("Enter composition element :");
        std::string elementName;
        // The end of input closes the list just as "q" does, and the elements read so far are
        // kept.
        if (!readAnswerLine(elementName) || elementName == "q") {
            break;
        }
        std::int32_t quantity = 0;
        if (!readQuantity(quantity)) {
            // The name just read is dropped with its missing quantity, so no half-entered element
            // is stored.
            break;
        }
        elements.emplace_back(std::move(elementName), quantity);
    }
    // The new list replaces the earlier composition as a whole, even when it is empty.
    composition = std::move(elements);
}

void Drug_description::setIndications() {
    askAnswerLine("Enter drug indications", indications);
}

// Cuts at each ';' without trimming spaces. "a;;b;" gives "a", "" and "b": the empty item in the
// middle stays, but after the last ';' start equals the size and nothing is added. An empty answer
// gives no items.
std::vector<std::string> splitItems(const std::string& answer) {
    std::vector<std::string> items;
    std::string::size_type start = 0;
    for (;;) {
        const auto end = answer.find(';', start);
        if (end == std::string::npos) {
            if (start < answer.size()) {
                items.push_back(answer.substr(start));
            }
            return items;
        }
        items.push_back(answer.substr(start, end - start));
        start = end + 1;
    }
}

void Drug_description::setDrugAdministration() {
    std::string answer;
    askAnswerLine("Enter drug administration separated by ';'", answer);
    drugAdministration = splitItems(answer);
}

void Drug_description::setContraindication() {
    std::string answer;
    askAnswerLine("Enter drug contraindications separated by ';'", answer);
    contraindication = splitItems(answer);
}

void Drug_description::setLaboratory() {
    std::string labName;
    std::string labAddress;
    askAnswerLine("Enter laboratory name", labName);
    askAnswerLine("Enter laboratory address", labAddress);
    laboratory = tLaboratory(std::move(labName), std::move(labAddress));
}

void Drug_description::setAutorisationNumber() {
    autorisationNumber = askIntegerAnswer("Enter autorisation number");
}

void Drug_description::setFirstAutorisation() {
    askAnswerLine("Please enter first autorisation date yyyy/mm/dd (example : 0010/01/01)",
                  firstAutorisation);
}

void Drug_description::setRenewAutorisation() {
    askAnswerLine("Please enter renew autorisation date yyyy/mm/dd (example : 0010/01/01)",
                  renewAutorisation);
}

void Pharmacy::setDrugDescription() {
    const EntryInProgress entry;
    Drug_description description;
    description.setName();
    description.setForm();
    description.setComposition();
    description.setIndications();
    description.setDrugAdministration();
    description.setContraindication();
    description.setLaboratory();
    description.setAutorisationNumber();
    description.setFirstAutorisation();
    description.setRenewAutorisation();
    held.insertDescription(std::move(description));
    noteCatalogueChanged();
}

void Pharmacy::addNewDrugLot() {
    const EntryInProgress entry;
    std::string drugName;
    askAnswerLine("Please enter the drug name", drugName, drugNamesOf(held));
    if (Drug_description* description =
            toldIfMissing(held.findDescription(drugName),
                          "This Drug has never set before, please set it before")) {
        held.addLot(*description, Drug(description->getName()));
        noteCatalogueChanged();
    } else {
        tellSuggestionsAtTerminal(drugName, held);
    }
}
