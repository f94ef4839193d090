// import drugs' checks over a loaded catalogue and the CSV's rows.
#include "import_drugs.h"

#include "file_layout.h"
#include "store/codec.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

const std::string header = "name,form,composition,indications,administration,"
                           "contraindications,laboratory,laboratory_address,authorisation,"
                           "first_authorisation,renewal\n";

TEST(Import, EveryBadRowWithItsFirstReason) {
    const struct {
        std::string rows;
        std::vector<std::pair<std::uint64_t, std::string>> bad;
    } cases[] = {
        {"Aspirin,,,,,,,,1,,\n", {{2, "a drug of that name is already in the catalogue"}}},
        {"New,,,,,,,,1,,\nNew,,,,,,,,1,,\n", {{3, "the name is repeated in the file (line 2)"}}},
        {"New,,salt,,,,,,1,,\n", {{2, "composition item 1 has no ="}}},
        {"New,,a=1; b=x,,,,,,1,,\n",
         {{2, "the quantity of composition item 2 is not a whole number from -2147483648 to "
              "2147483647"}}},
        {"New,,a=2147483648,,,,,,1,,\n",
         {{2, "the quantity of composition item 1 is not a whole number from -2147483648 to "
              "2147483647"}}},
        {"New,,,,,,,,,,\n",
         {{2, "the authorisation number is not a whole number from -2147483648 to 2147483647"}}},
        {"New,,,,,,,,1,\n", {{2, "a row of 10 fields where the header has 11"}}},
        {"New,\xFF,,,,,,,1,,\n", {{2, "bytes that are not UTF-8 in the form column"}}},
        {",,,,,,,,1,,\n", {{2, "the name is empty"}}},
        {"',,,,,,,,1,,\n", {{2, "the name is empty"}}}, // the formula guard alone
        {std::string("N\0w,,,,,,,,1,,\n", 15), {{2, "the name holds a control character"}}},
        {"New\x1B[2J,,,,,,,,1,,\n", {{2, "the name holds a control character"}}},
    };
    for (const auto& c : cases) {
        Catalogue pharmacy;
        const std::string bytes = layout::encode(layout::twoDrugs());
        ASSERT_EQ(readCatalogue(pharmacy, bytes), bytes.size());
        const ImportPlan plan = planImport(pharmacy, readCsv(header + c.rows), {});
        std::vector<std::pair<std::uint64_t, std::string>> bad;
        for (const BadRow& row : plan.checks.bad) {
            bad.emplace_back(row.line, row.reason);
        }
        EXPECT_EQ(bad, c.bad) << testing::PrintToString(c.rows);
        EXPECT_TRUE(plan.drugs.empty());
    }
}

// A header that names a column twice leaves which one is meant unknown.
TEST(Import, AHeaderNamingAColumnTwiceIsABadRow) {
    Catalogue pharmacy;
    const ImportPlan plan = planImport(
        pharmacy, readCsv(header.substr(0, header.size() - 1) + ",name\nNew,,,,,,,,1,,,Old\n"), {});
    ASSERT_EQ(plan.checks.bad.size(), 1U);
    EXPECT_EQ(plan.checks.bad[0].line, 1U);
    EXPECT_EQ(plan.checks.bad[0].reason, "the header names the name column twice");
    EXPECT_TRUE(plan.drugs.empty());
}

TEST(Import, SkipsKnownNamesOnRequestAndReadsEveryField) {
    Catalogue pharmacy;
    const std::string bytes = layout::encode(layout::twoDrugs());
    ASSERT_EQ(readCatalogue(pharmacy, bytes), bytes.size());
    const ImportPlan plan =
        planImport(pharmacy,
                   readCsv(header + "Aspirin,,,,,,,,1,,\n"
                                    "'-New,'=f,a=b=-3; c=4,ind,; x,,Lab,\"1, Road\",-7,d1,d2\n"
                                    "'-New,,,,,,,,1,,\n"),
                   {.skipExisting = true});
    EXPECT_TRUE(plan.checks.bad.empty());
    EXPECT_EQ(plan.skipped, 2u);
    ASSERT_EQ(plan.drugs.size(), 1u);
    const Drug_description& d = plan.drugs[0].description;
    EXPECT_EQ(d.getName(), "-New");
    EXPECT_EQ(d.getForm(), "=f");
    EXPECT_EQ(d.getComposition(), (std::vector<tComposition>{{"a=b", -3}, {"c", 4}}));
    EXPECT_EQ(d.getDrugAdministration(), (std::vector<std::string>{"", "x"}));
    EXPECT_TRUE(d.getContraindication().empty());
    EXPECT_EQ(d.getLaboratory(), tLaboratory("Lab", "1, Road"));
    EXPECT_EQ(d.getAutorisationNumber(), -7);
    EXPECT_EQ(d.getRenewAutorisation(), "d2");
}

} // namespace
