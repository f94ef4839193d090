#pragma once

#include "store/catalogue.h"

// The menu's catalogue: one a run, whose members are the menu's operations.
// Each prompts for its own answers and prints its own results; what it
// changes is the store's catalogue it holds, which the database file loads
// and saves. Its destruction says the run is over.
class Pharmacy {
public:
    Pharmacy() = default;
    Pharmacy(const Pharmacy&) = delete;
    Pharmacy& operator=(const Pharmacy&) = delete;
    ~Pharmacy();

    void getDrugs() const;
    void setDrugDescription();
    void getDrugLots() const;
    void getSpecificDrugLots() const;
    void getLaboratoryDrug() const;
    void addNewDrugLot();
    void removeDrug();
    void removeDrugLot();
    void sellDrug();
    void saveStock() const;

    // The label and the descriptions, as the database file holds them.
    Catalogue& catalogue() { return held; }
    const Catalogue& catalogue() const { return held; }

private:
    Catalogue held;
};
