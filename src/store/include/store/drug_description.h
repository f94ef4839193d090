#pragma once

#include "store/drug.h"
#include "store/records.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A lot to insert before the lot at `position` among a description's lots
// (their number: at the end).
struct PlacedLot {
    std::size_t position = 0;
    Drug lot;
};

// One catalogue entry: what is known of a drug, and its lots in entry order.
class Drug_description {
public:
    // What a description holds but its lots, as values.
    struct Fields {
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
    };

    Drug_description() = default;
    // A description of these fields, without lots.
    explicit Drug_description(Fields fields);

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
    // Inserts every lot before the lot at its position, in one rebuild of the
    // list; `placed` is in order of position, lots of one position in the
    // order they come. A position past the end is the end.
    void insertLots(std::vector<PlacedLot> placed);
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
