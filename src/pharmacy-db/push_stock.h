#pragma once

// A branch's descriptions and lots, as push sends them: the rows of COPY
// made as the database file is visited, in catalogue order.

#include "store/catalogue_totals.h"
#include "store/codec.h"

#include <cstdint>
#include <string>

class PushedStock : public CatalogueVisitor {
public:
    void description(const DescriptionView& drug) override;
    void lot(const LotView& lot) override;

    // The rows of pharmacy_chain.descriptions and pharmacy_chain.lots, in
    // the columns' order of the schema but for the branch, the first column,
    // which the push puts before each (its name is known once the chain's
    // database is asked).
    const std::string& descriptionRows() const { return descriptions; }
    const std::string& lotRows() const { return lots; }
    const CatalogueTotals& totals() const { return counted; }

private:
    std::string descriptions;
    std::string lots;
    CatalogueTotals counted;
    std::int64_t lotPlace = 0;
};
