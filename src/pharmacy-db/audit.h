#pragma once

// pharmacy-db check: the audit of the file's records, in catalogue order,
// one finding at a time (the ledger's are ledger_check.h's).

#include "dates.h"
#include "held_texts.h"
#include "output.h"
#include "store/codec.h"

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// check: what is wrong with the file, in catalogue order. A finding is
// handed on as it is found, its texts valid only during the call.
struct Finding {
    std::string_view code;
    std::string_view drug;
    std::string_view lot;
    std::string_view detail;
};
inline void prefetchTexts(const Finding& finding) {
    __builtin_prefetch(finding.detail.data());
    __builtin_prefetch(finding.drug.data());
}
// The findings handed on, kept with their texts: for the table, whose
// widths come from every finding before the first is written.
class KeptFindings : public RowConsumer<Finding> {
public:
    void row(const Finding& finding) override;
    std::vector<Finding> findings;

private:
    TextArena texts;
    std::string_view lastDrug; // in `texts`: a drug's findings share its name
};
// Audits each description with its lots once they are all visited, then
// the bytes after the catalogue (trailing), handing each finding on.
class Audit : public CatalogueVisitor {
public:
    Audit(std::chrono::year_month_day today, RowConsumer<Finding>& findings)
        : expired(today), findings(findings) {}
    Audit(Audit&&) = default; // the kept texts stay where they are
    Audit(const Audit&) = delete;
    Audit& operator=(const Audit&) = delete;
    void label(std::string_view text) override;
    void description(const DescriptionView& drug) override;
    void lot(const LotView& lot) override;
    void descriptionEnded() override;
    void blockMoving() override;
    void trailing(std::uint64_t bytes);

private:
    void audit(const DescriptionView& drug, std::span<const LotView> lots);
    void auditLot(const DescriptionView& drug, const LotView& lot, std::size_t index);
    std::size_t firstOfName(std::string_view name, bool& unsorted);
    bool requiredDate(std::string_view text, std::string_view field, std::string_view drug,
                      std::string_view id, std::chrono::year_month_day& date);
    void optionalDate(const DescriptionView& drug, std::string_view text, std::string_view field);
    void badDate(std::string_view text, std::string_view field, std::string_view drug,
                 std::string_view id);
    template <class Item, class Text>
    void items(std::span<const Item> list, Text text, std::string_view field,
               std::string_view drug);
    void checkText(std::string_view text, std::string_view field, std::string_view drug,
                   std::string_view id);
    void textFinding(bool isUtf8, std::string_view field, std::string_view drug,
                     std::string_view id);
    void add(std::string_view code, std::string_view drug, std::string_view id,
             std::initializer_list<std::string_view> detail);

    // Whether a lot has expired, as the menu's sale decides it.
    ExpiredBefore expired;
    RowConsumer<Finding>& findings;
    std::string detail; // of the finding being handed on
    HeldDescription held;
    // Every description's name so far, kept; indexed by name from the first
    // description out of order on (before it, neighbours are compared).
    TextArena names;
    std::vector<std::string_view> nameOf;
    std::size_t previousFirst = 0;
    std::unordered_map<std::string_view, std::size_t> firstOfEach;
    bool sortedSoFar = true;
    // Of the description being audited.
    bool nameIsUtf8 = true;
    std::vector<std::size_t> firstOfId;
    std::vector<std::size_t> order;
};
