// check's audit of the records: each fault under its code, in catalogue
// order, from a loaded catalogue and from the file.
#include "audit.h"
#include "report_columns.h"

#include "report_fixtures.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace report_tests;

std::vector<std::string> findings(const Loaded& file, year_month_day today = march1) {
    KeptFindings kept;
    Audit audit(today, kept);
    visitCatalogue(file.pharmacy, audit);
    audit.trailing(file.result.trailingBytes);
    std::vector<std::string> out;
    for (const Finding& f : kept.findings) {
        out.push_back(std::string(f.code) + "|" + std::string(f.drug) + "|" + std::string(f.lot) +
                      "|" + std::string(f.detail));
    }
    return out;
}

// One sound drug, to be spoiled in one way per case.
layout::Description sound() {
    layout::Description d = drug("A");
    d.renewAutorisation = "";
    d.lots = {lotOf(d, "L1", "2024/01/01", "2026/01/01", 5)};
    return d;
}

TEST(CheckCatalogue, FindsEachFaultUnderItsCode) {
    const auto with = [](auto change) {
        layout::Catalogue catalogue{"", {sound()}};
        change(catalogue);
        return catalogue;
    };
    const struct {
        const char* what;
        layout::Catalogue catalogue;
        std::string trailing;
        std::vector<std::string> expected;
    } cases[] = {
        {"sound", with([](auto&) {}), "", {}},
        {"unsorted",
         with([](auto& c) {
             c.drugs.insert(c.drugs.begin(), drug("B"));
             c.drugs.push_back(drug("C"));
         }),
         "",
         {"unsorted-catalogue|A||description 2 sorts before description 1"}},
        {"same name twice",
         with([](auto& c) { c.drugs.push_back(drug("A")); }),
         "",
         {"duplicate-name|A||same name as description 1"}},
        {"same id twice under one drug",
         with([](auto& c) { c.drugs[0].lots.push_back(c.drugs[0].lots[0]); }),
         "",
         {"duplicate-lot|A|L1|same id as lot 1 of this drug"}},
        {"same id under two drugs",
         with([](auto& c) {
             c.drugs.push_back(sound());
             c.drugs[1].name = "B";
             c.drugs[1].lots[0].name = "B";
         }),
         "",
         {}},
        {"lot stored under another name",
         with([](auto& c) { c.drugs[0].lots[0].name = "Other"; }),
         "",
         {"lot-name-mismatch|A|L1|stored name: Other"}},
        {"negative boxes",
         with([](auto& c) { c.drugs[0].lots[0].lotSize = -3; }),
         "",
         {"negative-boxes|A|L1|boxes: -3"}},
        {"zero boxes", with([](auto& c) { c.drugs[0].lots[0].lotSize = 0; }), "", {}},
        {"dates that cannot be read",
         with([](auto& c) {
             c.drugs[0].lots[0].manufactureDate = "";
             c.drugs[0].lots[0].expirationDate = "2025-02-03";
             c.drugs[0].firstAutorisation = "2020/13/01";
             c.drugs[0].renewAutorisation = "2023/02/29";
         }),
         "",
         {"bad-date|A||first_authorisation: 2020/13/01", "bad-date|A||renewal: 2023/02/29",
          "bad-date|A|L1|expiration: 2025-02-03"}},
        {"an empty manufacture date is unknown, not wrong",
         with([](auto& c) { c.drugs[0].lots[0].manufactureDate = ""; }),
         "",
         {}},
        {"a manufacture date the file does not store that way",
         with([](auto& c) { c.drugs[0].lots[0].manufactureDate = "01/01/2024"; }),
         "",
         {"bad-date|A|L1|manufacture: 01/01/2024"}},
        {"an empty expiration date",
         with([](auto& c) { c.drugs[0].lots[0].expirationDate = ""; }),
         "",
         {"bad-date|A|L1|expiration: (empty)"}},
        {"empty authorisation dates",
         with([](auto& c) { c.drugs[0].firstAutorisation = ""; }),
         "",
         {}},
        {"expiry before manufacture",
         with([](auto& c) {
             c.drugs[0].lots[0].manufactureDate = "2027/01/01";
             c.drugs[0].lots[0].expirationDate = "2026/12/31";
         }),
         "",
         {"expiry-before-manufacture|A|L1|expiration 2026/12/31 before manufacture 2027/01/01"}},
        {"expired with stock",
         with([](auto& c) { c.drugs[0].lots[0].expirationDate = "2025/02/28"; }),
         "",
         {"expired-with-stock|A|L1|expired 2025/02/28, 5 boxes"}},
        {"expired with one box",
         with([](auto& c) {
             c.drugs[0].lots[0].expirationDate = "2025/02/28";
             c.drugs[0].lots[0].lotSize = 1;
         }),
         "",
         {"expired-with-stock|A|L1|expired 2025/02/28, 1 box"}},
        {"expiring today",
         with([](auto& c) { c.drugs[0].lots[0].expirationDate = "2025/03/01"; }),
         "",
         {}},
        {"expired without stock",
         with([](auto& c) {
             c.drugs[0].lots[0].expirationDate = "2025/02/28";
             c.drugs[0].lots[0].lotSize = 0;
         }),
         "",
         {}},
        {"a lot sold before one that expires earlier",
         with([](auto& c) {
             c.drugs[0].lots.push_back(lotOf(c.drugs[0], "L2", "2024/01/01", "2025/12/31", 2));
         }),
         "",
         {"sale-order|A|L1|lot L1 (2026/01/01) is sold before lot L2 (2025/12/31)"}},
        {"an expired lot in front of a later-expiring one: the sale passes over it",
         with([](auto& c) {
             c.drugs[0].lots.insert(c.drugs[0].lots.begin(),
                                    lotOf(c.drugs[0], "L0", "2024/01/01", "2025/02/28", 3));
         }),
         "",
         {"expired-with-stock|A|L0|expired 2025/02/28, 3 boxes"}},
        {"an expired lot behind a later-expiring one",
         with([](auto& c) {
             c.drugs[0].lots.push_back(lotOf(c.drugs[0], "L2", "2024/01/01", "2025/02/28", 3));
         }),
         "",
         {"expired-with-stock|A|L2|expired 2025/02/28, 3 boxes"}},
        {"the lots for sale out of order behind an expired one",
         with([](auto& c) {
             c.drugs[0].lots.insert(c.drugs[0].lots.begin(),
                                    lotOf(c.drugs[0], "L0", "2024/01/01", "2025/02/28", 3));
             c.drugs[0].lots.push_back(lotOf(c.drugs[0], "L2", "2024/01/01", "2025/12/31", 2));
         }),
         "",
         {"expired-with-stock|A|L0|expired 2025/02/28, 3 boxes",
          "sale-order|A|L1|lot L1 (2026/01/01) is sold before lot L2 (2025/12/31)"}},
        {"a lot expiring today still counts for the order",
         with([](auto& c) {
             c.drugs[0].lots.push_back(lotOf(c.drugs[0], "L2", "2024/01/01", "2025/03/01", 2));
         }),
         "",
         {"sale-order|A|L1|lot L1 (2026/01/01) is sold before lot L2 (2025/03/01)"}},
        {"only an empty lot expires earlier",
         with([](auto& c) {
             c.drugs[0].lots.push_back(lotOf(c.drugs[0], "L2", "2024/01/01", "2025/12/31", 0));
         }),
         "",
         {}},
        {"trailing bytes",
         with([](auto&) {}),
         "xyz",
         {"trailing-bytes|||3 bytes after the catalogue"}},
        {"texts that are not UTF-8",
         with([](auto& c) {
             c.label = "\xC3";
             c.drugs[0].form = "\xFF";
             c.drugs[0].contraindication = {"ok", "caf\xE9"};
             c.drugs[0].lots[0].id = "L\xE9";
         }),
         "",
         {"invalid-utf8|||label", "invalid-utf8|A||form",
          "invalid-utf8|A||contraindications item 2", "invalid-utf8|A|L\xE9|lot"}},
        {"a lot's texts that are not UTF-8",
         with([](auto& c) {
             c.drugs[0].name = "A\xE9";
             c.drugs[0].lots.push_back(c.drugs[0].lots[0]);
             c.drugs[0].lots[0].name = "A\xE9";
             c.drugs[0].lots[0].manufactureDate = "2024/0\xE9/01";
             c.drugs[0].lots[1].id = "L2";
             c.drugs[0].lots[1].name = "B\xE9";
             c.drugs[0].lots[1].expirationDate = "\xFF";
         }),
         "",
         {"invalid-utf8|A\xE9||name", "bad-date|A\xE9|L1|manufacture: 2024/0\xE9/01",
          "invalid-utf8|A\xE9|L1|stored name", "invalid-utf8|A\xE9|L1|manufacture",
          "lot-name-mismatch|A\xE9|L2|stored name: B\xE9", "bad-date|A\xE9|L2|expiration: \xFF",
          "invalid-utf8|A\xE9|L2|stored name", "invalid-utf8|A\xE9|L2|expiration"}},
    };
    for (const auto& c : cases) {
        const Loaded file(c.catalogue, c.trailing);
        EXPECT_EQ(findings(file), c.expected) << c.what;
    }
}

TEST(CheckCatalogue, ListsFindingsInCatalogueOrder) {
    layout::Description b = sound();
    b.name = "B";
    b.lots = {lotOf(b, "L1", "2024/01/01", "2025/01/01", -1), lotOf(b, "L1", "x", "2026/01/01", 1)};
    layout::Description a = sound();
    a.lots[0].expirationDate = "2025/01/01";
    const Loaded file({"", {b, a, b}}, "!");
    EXPECT_EQ(
        findings(file),
        (std::vector<std::string>{
            "negative-boxes|B|L1|boxes: -1", "duplicate-lot|B|L1|same id as lot 1 of this drug",
            "bad-date|B|L1|manufacture: x",
            "unsorted-catalogue|A||description 2 sorts before description 1",
            "expired-with-stock|A|L1|expired 2025/01/01, 5 boxes",
            "duplicate-name|B||same name as description 1", "negative-boxes|B|L1|boxes: -1",
            "duplicate-lot|B|L1|same id as lot 1 of this drug", "bad-date|B|L1|manufacture: x",
            "trailing-bytes|||1 byte after the catalogue"}));
}

// A description's sale-order finding comes after the findings of its lots,
// before the next description's.
TEST(CheckCatalogue, SaleOrderComesAfterTheDescriptionsLotFindings) {
    layout::Description a = sound();
    a.lots = {lotOf(a, "L1", "2024/01/01", "2025/06/01", 5),
              lotOf(a, "L2", "2024/01/01", "2025/01/01", -1),
              lotOf(a, "L3", "2024/01/01", "2025/04/01", 1)};
    layout::Description b = sound();
    b.name = "B";
    b.lots = {lotOf(b, "K1", "x", "2025/05/01", 1)};
    const Loaded file({"", {a, b}});
    EXPECT_EQ(findings(file),
              (std::vector<std::string>{
                  "negative-boxes|A|L2|boxes: -1",
                  "sale-order|A|L1|lot L1 (2025/06/01) is sold before lot L3 (2025/04/01)",
                  "bad-date|B|K1|manufacture: x"}));
}

// The findings from the file, each read as it is handed on from the moving
// blocks, are those kept from the loaded catalogue.
TEST(CheckCatalogue, TheFilesPassGivesTheFindingsOfTheLoadedCatalogue) {
    for (std::uint64_t seed = 0; seed < randomCatalogues; ++seed) {
        SCOPED_TRACE(seed);
        const layout::Catalogue catalogue = randomCatalogue(seed);
        const Loaded file(catalogue);
        const std::string bytes = layout::encode(catalogue);
        // Read as each is handed on from the moving blocks, and as kept.
        RowTexts<Finding> fileFindings(findingColumns());
        visitedFromFile(bytes, Audit(march1, fileFindings));
        KeptFindings kept;
        Audit fromCatalogue(march1, kept);
        visitCatalogue(file.pharmacy, fromCatalogue);
        std::vector<std::string> catalogueFindings;
        for (const Finding& finding : kept.findings) {
            catalogueFindings.push_back(textOf(findingColumns(), finding));
        }
        EXPECT_EQ(fileFindings.rows, catalogueFindings);
    }
}

} // namespace
