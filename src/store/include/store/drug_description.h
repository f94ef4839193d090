#pragma once

#include "store/drug.h"
#include "store/records.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// What a sale did to one lot it reached.
struct LotTaken {
    std::string id;
    std::string expirationDate;
    std::int32_t before = 0; // the lot's boxes before the sale
    std::int32_t taken = 0;  // none from a lot of 0 or fewer boxes
    bool removed = false;    // it holds no boxes now, and is gone
};

// A sale's result: the lots it reached, front to back, and what it could not serve.
struct Sale {
    std::vector<LotTaken> lots;
    // The shortfall when more than 0; otherwise minus what the last lot reached kept.
    std::int32_t remaining = 0;
};

// One catalogue entry: what is known of a drug, and its lots in entry order.
class Drug_description {
public:
    const std::string& getName() const { return name; }
    const std::vector<tComposition>& getComposition() const { return composition; }
    const std::string& getForm() const { return form; }
    const std::string& getIndications() const { return indications; }
    const std::vector<std::string>& getDrugAdministration() const { return drugAdministration; }
    const std::vector<std::string>& getContraindication() const { return contraindication; }
    const tLaboratory& getLaboratory() const { return laboratory; }
    const std::int32_t& getAutorisationNumber() const { return autorisationNumber; }
    const std::string& getFirstAutorisation() const { return firstAutorisation; }
    const std::string& getRenewAutorisation() const { return renewAutorisation; }
    // The lots themselves, for readers that must not pay for a copy.
    const std::vector<Drug>& getLots() const { return lots; }

    // Console entry of each field: prompt, read, replace the field.
    void setName();
    void setComposition();
    void setForm();
    void setIndications();
    void setDrugAdministration();
    void setContraindication();
    void setLaboratory();
    void setAutorisationNumber();
    void setFirstAutorisation();
    void setRenewAutorisation();

    std::vector<Drug> getStock() const { return lots; }
    void addDrugLot(Drug lot);
    void removeDrugLot(std::string lotId);
    // Takes `boxes` from the lots front to back, dropping the lots it empties;
    // `boxes` ends as the shortfall (> 0) or minus what the last lot kept.
    void sellDrug(std::int32_t& boxes);
    // The sale without a word: while boxes are still to sell, each lot reached
    // gives what it holds, up to what is still to sell; a lot of 0 or fewer
    // boxes gives nothing. Every lot reached that holds no boxes afterwards is
    // removed. Nothing happens for 0 or fewer boxes.
    Sale takeBoxes(std::int32_t boxes);
    // Puts the lots in expiration order (expirationOrder) and returns that
    // order: element k is the former place of the lot now at k.
    std::vector<std::size_t> arrangeLots();

    template <class Archive> void serialize(Archive& archive) {
        archive(name, composition, form, indications, drugAdministration, contraindication,
                laboratory, autorisationNumber, firstAutorisation, renewAutorisation, lots);
    }

    friend bool operator==(const Drug_description&, const Drug_description&) = default;

private:
    std::string name;
    std::vector<tComposition> composition;
    std::string form;
    std::string indications;
    std::vector<std::string> drugAdministration;
    std::vector<std::string> contraindication;
    tLaboratory laboratory;
    std::int32_t autorisationNumber = 0;
    std::string firstAutorisation;
    std::string renewAutorisation;
    std::vector<Drug> lots;
};
