// The names offered after a refused drug name: by stock, arrange, a row of
// receive and ledger --drug, each from what find would list for its words.
#include "command_line_run.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

layout::Description described(std::string name, std::vector<std::string> composition = {}) {
    layout::Description drug;
    drug.name = std::move(name);
    drug.laboratory = {"Lab", "1 Street"};
    for (std::string& element : composition) {
        drug.composition.push_back({std::move(element), 100});
    }
    return drug;
}

// Clamoxyl comes first but is found by its composition: the names found by
// name come before it. One name holds a comma, one is there twice.
layout::Catalogue fixture() {
    return {"",
            {described("Clamoxyl", {"Amoxicilline"}), described("Amoxicilline"),
             described("Amoxicilline"), described("Amoxicilline, acide clavulanique"),
             described("Amoxil"), described("Aspirine")}};
}

class Suggestions : public CommandLineRun {
protected:
    Suggestions() { writeFile(database, layout::encode(fixture())); }
};

const std::string threeByName =
    "did you mean \"Amoxicilline\", \"Amoxicilline, acide clavulanique\", \"Amoxil\"?";
const std::string byNameThenComposition =
    "did you mean \"Amoxicilline\", \"Amoxicilline, acide clavulanique\", \"Clamoxyl\"?";

TEST_F(Suggestions, FollowStockAndArrangeRefusals) {
    const struct {
        std::string name;
        std::string suggested; // the line after the refusal, if any
    } cases[] = {
        {"amox", threeByName},
        {"AMOXICILLINE", byNameThenComposition},
        {"Amoxicilline, acide", "did you mean \"Amoxicilline, acide clavulanique\"?"},
        {"aspirin", "did you mean \"Aspirine\"?"},
        {"zz", ""},
        {"cilline", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string refusal =
            "pharmacy-db: no drug named " + c.name + "\n" +
            (c.suggested.empty() ? "" : "pharmacy-db: " + c.suggested + "\n");
        const Outcome stock = run({"stock", c.name});
        EXPECT_EQ(stock.out, "drug  lots  boxes  expired_boxes  earliest_expiration  laboratory\n");
        EXPECT_EQ(stock.err, refusal);
        EXPECT_EQ(stock.status, 1);
        const Outcome arrange = run({"arrange", c.name});
        EXPECT_EQ(arrange.out, "");
        EXPECT_EQ(arrange.err, refusal);
        EXPECT_EQ(arrange.status, 1);
    }
    // A name found says nothing more.
    EXPECT_EQ(run({"stock", "Amoxicilline"}).err, "");
}

TEST_F(Suggestions, FollowTheReasonOfEachRowNamingNoDrug) {
    const std::filesystem::path delivery = folder / "delivery.csv";
    writeFile(delivery, "drug,lot,manufacture,expiration,boxes\n"
                        "amox,L1,2024/01/01,2026/01/01,1\n"
                        "Aspirine,L2,2024/01/01,2026/01/01,1\n"
                        "zz,L3,2024/01/01,2026/01/01,1\n"
                        "amox,L4,2024/01/01,2026/01/01,1\n");
    const Outcome result = run({"receive", delivery.string(), "--allow-expired"});
    const std::string file = delivery.string();
    EXPECT_EQ(result.err, "pharmacy-db: " + file + ":2: no drug of that name; " + threeByName +
                              "\n"
                              "pharmacy-db: " +
                              file + ":4: no drug of that name\n" + "pharmacy-db: " + file +
                              ":5: no drug of that name; " + threeByName +
                              "\n"
                              "pharmacy-db: 3 bad rows; nothing was written\n");
    EXPECT_EQ(result.status, 2);
}

// ledger --drug offers the names the ledger holds, though the catalogue no
// longer has them; nothing when an entry names the drug.
TEST_F(Suggestions, FollowALedgerDrugNoEntryNames) {
    const std::filesystem::path delivery = folder / "delivery.csv";
    writeFile(delivery, "drug,lot,manufacture,expiration,boxes\n"
                        "Amoxil,L1,2024/01/01,2026/01/01,1\n"
                        "Aspirine,L2,2024/01/01,2026/01/01,1\n");
    ASSERT_EQ(run({"receive", delivery.string(), "--allow-expired"}).status, 0);
    writeFile(database, layout::encode(layout::Catalogue{"", {described("Aspirine")}}));
    const std::string header =
        "time  user  program  pid  operation  drug  lot  boxes  left  detail\n";
    const Outcome amox = run({"ledger", "--drug", "amox"});
    EXPECT_EQ(amox.out, header);
    EXPECT_EQ(amox.err, "pharmacy-db: did you mean \"Amoxil\"?\n");
    EXPECT_EQ(amox.status, 1);
    const Outcome none = run({"ledger", "--drug", "zz"});
    EXPECT_EQ(none.err, "");
    EXPECT_EQ(none.status, 1);
    // Named by an entry, though another filter leaves no row.
    const Outcome named = run({"ledger", "--drug", "Amoxil", "--user", "nobody-here"});
    EXPECT_EQ(named.err, "");
    EXPECT_EQ(named.status, 1);
}

} // namespace
