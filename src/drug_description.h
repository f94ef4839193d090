#pragma once

#include "drug.h"
#include "variables.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// One catalogue entry: what is known of a drug, and its lots in entry order.
class Drug_description {
public:
    Drug_description() = default;
    // A description as the database file holds it.
    Drug_description(std::string name, std::vector<tComposition> composition, std::string form,
                     std::string indications, std::vector<std::string> drugAdministration,
                     std::vector<std::string> contraindication, tLaboratory laboratory,
                     std::int32_t autorisationNumber, std::string firstAutorisation,
                     std::string renewAutorisation, std::vector<Drug> lots)
        : name(std::move(name)), composition(std::move(composition)), form(std::move(form)),
          indications(std::move(indications)), drugAdministration(std::move(drugAdministration)),
          contraindication(std::move(contraindication)), laboratory(std::move(laboratory)),
          autorisationNumber(autorisationNumber), firstAutorisation(std::move(firstAutorisation)),
          renewAutorisation(std::move(renewAutorisation)), lots(std::move(lots)) {}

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

// The items of a ';'-separated answer; a trailing empty item is dropped.
std::vector<std::string> splitItems(const std::string& answer);
