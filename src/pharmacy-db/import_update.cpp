#include "import_update.h"

#include <functional>

namespace {

// Each field as the import's header names it, with how to compare it.
struct FieldColumn {
    std::string_view column;
    std::function<bool(const Drug_description&, const Drug_description&)> same;
};

template <class Get> FieldColumn column(std::string_view name, Get get) {
    return {name, [get](const Drug_description& a, const Drug_description& b) {
                return get(a) == get(b);
            }};
}

const std::vector<FieldColumn>& fieldColumns() {
    using D = Drug_description;
    static const std::vector<FieldColumn> columns{
        column("form", [](const D& d) { return d.getForm(); }),
        column("composition", [](const D& d) { return d.getComposition(); }),
        column("indications", [](const D& d) { return d.getIndications(); }),
        column("administration", [](const D& d) { return d.getDrugAdministration(); }),
        column("contraindications", [](const D& d) { return d.getContraindication(); }),
        column("laboratory", [](const D& d) { return d.getLaboratory().name; }),
        column("laboratory_address", [](const D& d) { return d.getLaboratory().address; }),
        column("authorisation", [](const D& d) { return d.getAutorisationNumber(); }),
        column("first_authorisation", [](const D& d) { return d.getFirstAutorisation(); }),
        column("renewal", [](const D& d) { return d.getRenewAutorisation(); }),
    };
    return columns;
}

Drug_description::Fields fieldsOf(const Drug_description& description) {
    return {.name = description.getName(),
            .composition = description.getComposition(),
            .form = description.getForm(),
            .indications = description.getIndications(),
            .drugAdministration = description.getDrugAdministration(),
            .contraindication = description.getContraindication(),
            .laboratory = description.getLaboratory(),
            .autorisationNumber = description.getAutorisationNumber(),
            .firstAutorisation = description.getFirstAutorisation(),
            .renewAutorisation = description.getRenewAutorisation()};
}

} // namespace

std::vector<std::string_view> changedFields(const Drug_description& held,
                                            const Drug_description& row) {
    std::vector<std::string_view> changed;
    for (const FieldColumn& field : fieldColumns()) {
        if (!field.same(held, row)) {
            changed.push_back(field.column);
        }
    }
    return changed;
}

std::string joinedFields(const std::vector<std::string_view>& fields) {
    std::string joined;
    for (const std::string_view field : fields) {
        joined += (joined.empty() ? "" : ", ") + std::string(field);
    }
    return joined;
}

std::string updateSummary(const UpdateCounts& counts) {
    return "Updated " + std::to_string(counts.updated) +
           (counts.updated == 1 ? " drug" : " drugs") + ", added " + std::to_string(counts.added) +
           " (" + std::to_string(counts.unchanged) + " unchanged)";
}

bool correctDescription(Catalogue& pharmacy, const Drug_description& row) {
    Drug_description* held = pharmacy.findDescription(row.getName());
    if (held == nullptr) {
        return false;
    }
    const std::vector<std::string_view> changed = changedFields(*held, row);
    if (changed.empty()) {
        return false;
    }
    pharmacy.editDescription(*held, fieldsOf(row), joinedFields(changed));
    return true;
}

UpdateOutcome applyUpdate(Catalogue& pharmacy, std::vector<ImportedDrug> drugs) {
    UpdateOutcome outcome;
    for (ImportedDrug& drug : drugs) {
        const Drug_description& row = drug.description;
        outcome.lines += row.getName() + ": ";
        const Drug_description* held =
            drug.held ? pharmacy.findDescription(row.getName()) : nullptr;
        if (held == nullptr) {
            outcome.lines += "added\n";
            ++outcome.counts.added;
            outcome.added.push_back(std::move(drug));
            continue;
        }
        const std::vector<std::string_view> changed = changedFields(*held, row);
        if (changed.empty()) {
            outcome.lines += "unchanged\n";
            ++outcome.counts.unchanged;
            continue;
        }
        outcome.lines += joinedFields(changed) + "\n";
        ++outcome.counts.updated;
        correctDescription(pharmacy, row);
    }
    return outcome;
}
