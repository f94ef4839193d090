// receive's checks and places, over a loaded catalogue and the CSV's rows.
#include "receive.h"

#include "file_layout.h"
#include "store/codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

const std::string header = "drug,lot,manufacture,expiration,boxes\n";

// Aspirin twice (the first is found), "Para, cetamol" with lots whose
// dates are out of order and one that cannot be read.
layout::Catalogue catalogue() {
    layout::Catalogue plain = layout::twoDrugs();
    // A copy, not a reference: the insert below moves the elements it would point to.
    layout::Description second = plain.drugs[0];
    second.form = "second";
    second.lots.clear();
    plain.drugs.insert(plain.drugs.begin() + 1, second);
    layout::Description para;
    para.name = "Para, cetamol";
    // The lots are made after the name is set, because lotOf is handed para.
    para.lots = {layout::lotOf(para, "P1", "2020/01/01", "2025/06/01", 1),
                 layout::lotOf(para, "P2", "2020/01/01", "2025/02/01", 1),
                 layout::lotOf(para, "P3", "2020/01/01", "someday", 1),
                 layout::lotOf(para, "P4", "2020/01/01", "2026/01/01", 1)};
    plain.drugs.push_back(para);
    return plain;
}

void load(Catalogue& pharmacy) {
    const std::string bytes = layout::encode(catalogue());
    ASSERT_EQ(readCatalogue(pharmacy, bytes), bytes.size());
}

// The catalogue as the save writes it with the received lots: encoded with
// them, read back.
void receive(Catalogue& pharmacy, const ReceivePlan& plan) {
    std::ostringstream out;
    writeCatalogue(pharmacy, out, lotsToAdd(plan));
    ASSERT_EQ(readCatalogue(pharmacy, out.str()), out.str().size());
}

// Turns the bad rows into plain pairs, in the plan's order, so that one comparison covers lines,
// reasons and their order.
std::vector<std::pair<std::uint64_t, std::string>> badRows(const ReceivePlan& plan) {
    std::vector<std::pair<std::uint64_t, std::string>> rows;
    for (const BadRow& row : plan.checks.bad) {
        rows.emplace_back(row.line, row.reason);
    }
    return rows;
}

TEST(Receipt, EveryBadRowWithItsFirstReason) {
    const struct {
        std::string rows;
        std::vector<std::pair<std::uint64_t, std::string>> bad;
    } cases[] = {
        {"Nobody,L9,2024/01/01,2025/01/01,1\n", {{2, "no drug of that name"}}},
        // A name is exact; the drugs that find would list for its words are
        // offered after the reason.
        {"aspirin,L9,2024/01/01,2025/01/01,1\n",
         {{2, "no drug of that name; did you mean \"Aspirin\"?"}}},
        {"Aspirin ,L9,2024/01/01,2025/01/01,1\n",
         {{2, "no drug of that name; did you mean \"Aspirin\"?"}}},
        {"Aspirin,L9,2024/02/30,2025/01/01,1\n",
         {{2, "the manufacture date is not a real yyyy/mm/dd date"}}},
        {"Aspirin,L9,2024/1/01,2025/01/01,1\n",
         {{2, "the manufacture date is not a real yyyy/mm/dd date"}}},
        {"Aspirin,L9,2024/01/01,2023/02/29,1\n",
         {{2, "the expiration date is not a real yyyy/mm/dd date"}}},
        {"Aspirin,L9,2024/01/01,,1\n", {{2, "the expiration date is not a real yyyy/mm/dd date"}}},
        {"Aspirin,L9,2024/01/02,2024/01/01,1\n",
         {{2, "the expiration date is before the manufacture date"}}},
        {"Aspirin,L9,2024/01/01,2025/01/01,0\n",
         {{2, "boxes is not a whole number from 1 to 2147483647"}}},
        {"Aspirin,L9,2024/01/01,2025/01/01,-1\n",
         {{2, "boxes is not a whole number from 1 to 2147483647"}}},
        {"Aspirin,L9,2024/01/01,2025/01/01,2147483648\n",
         {{2, "boxes is not a whole number from 1 to 2147483647"}}},
        {"Aspirin,L9,2024/01/01,2025/01/01, 3\n",
         {{2, "boxes is not a whole number from 1 to 2147483647"}}},
        {"Aspirin,L9,2024/01/01,2025/01/01,3.0\n",
         {{2, "boxes is not a whole number from 1 to 2147483647"}}},
        {"Aspirin,L9,2024/01/01,2025/01/01,+3\n",
         {{2, "boxes is not a whole number from 1 to 2147483647"}}},
        {"Aspirin,L1,2024/01/01,2025/01/01,1\n",
         {{2, "the lot id is already held by a lot of this drug"}}},
        {"Aspirin,L9,2024/01/01,2025/01/01,1\n\nAspirin,L9,2024/01/01,2025/01/01,2\n",
         {{4, "the lot id is repeated under this drug (line 2)"}}},
        {"Aspirin,L9,2024/01/01,2025/01/01\n", {{2, "a row of 4 fields where the header has 5"}}},
        {"Aspirin,L9,2024/01/01,2025/01/01,1,x\n",
         {{2, "a row of 6 fields where the header has 5"}}},
        {"Aspirin,L\xFF,2024/01/01,2025/01/01,1\n",
         {{2, "bytes that are not UTF-8 in the lot column"}}},
        {"Nobody\xC3,L9,x,y,0\n", {{2, "bytes that are not UTF-8 in the drug column"}}},
        // Names the menu could never be given, before anything else of the row.
        {",L9,2024/01/01,2025/01/01,1\n", {{2, "the drug name is empty"}}},
        {"Aspirin,,2024/01/01,2025/01/01,1\n", {{2, "the lot id is empty"}}},
        {"Aspirin,',2024/01/01,2025/01/01,1\n", {{2, "the lot id is empty"}}}, // the guard alone
        {"Aspirin,\"L\n9\",2024/01/01,2025/01/01,1\n",
         {{2, "the lot id holds a control character"}}},
        {"Aspirin,L\x1B[31m,2024/01/01,2025/01/01,1\n",
         {{2, "the lot id holds a control character"}}},
        {"Aspirin,L\x7F,2024/01/01,2025/01/01,1\n", {{2, "the lot id holds a control character"}}},
        {"Aspirin,L\xC2\x9B,2024/01/01,2025/01/01,1\n",
         {{2, "the lot id holds a control character"}}},
        {"Nob\tody,L9,x,y,0\n", {{2, "the drug name holds a control character"}}},
        {std::string("Aspirin,L\0,2024/01/01,2025/01/01,1\n", 35),
         {{2, "the lot id holds a control character"}}},
        // A C2 byte that begins another character than C1 is no control.
        {"Aspirin,L\xC2\xA0,2024/01/01,2025/01/01,1\n", {}},
        // The drug is looked for before the dates and boxes are judged.
        {"Nobody,L9,x,y,0\n", {{2, "no drug of that name"}}},
        {"Aspirin,L9,x,2023/02/29,0\n",
         {{2, "the manufacture date is not a real yyyy/mm/dd date"}}},
        // Ids under one drug: every row of a held id, every row after the
        // first of a repeated one; the same id under another drug is no
        // repeat, nor is a bad row's.
        {"Aspirin,L9,2024/01/01,2025/01/01,1\n"
         "Aspirin,L1,2024/01/01,2025/01/01,1\n"
         "Aspirin,L9,2024/01/01,2025/01/01,1\n"
         "Aspirin,L1,2024/01/01,2025/01/01,1\n"
         "\"Para, cetamol\",L9,2024/01/01,2025/01/01,1\n"
         "Aspirin,L9,x,2025/01/01,1\n"
         "Aspirin,L9,2024/01/01,2025/01/01,1\n",
         {{3, "the lot id is already held by a lot of this drug"},
          {4, "the lot id is repeated under this drug (line 2)"},
          {5, "the lot id is already held by a lot of this drug"},
          {7, "the manufacture date is not a real yyyy/mm/dd date"},
          {8, "the lot id is repeated under this drug (line 2)"}}},
        // Every bad row, in line order, the syntax error last.
        {"Nobody,L9,2024/01/01,2025/01/01,1\n"
         "Aspirin,L1,2024/01/01,2025/01/01,1\n"
         "Aspirin,L8,2024/01/01,2025/01/01,1\n"
         "Aspirin,L7,x,2025/01/01,1\n"
         "\"Aspirin,L6\n",
         {{2, "no drug of that name"},
          {3, "the lot id is already held by a lot of this drug"},
          {5, "the manufacture date is not a real yyyy/mm/dd date"},
          {6, "a quoted field is not closed"}}},
    };
    for (const auto& c : cases) {
        Catalogue pharmacy;
        load(pharmacy);
        const ReceivePlan plan = planReceipt(pharmacy, readCsv(header + c.rows), {});
        EXPECT_EQ(badRows(plan), c.bad) << testing::PrintToString(c.rows);
        EXPECT_EQ(plan.lots.empty(), !c.bad.empty()) << testing::PrintToString(c.rows);
    }
}

// A header that names a column twice leaves which one is meant unknown.
TEST(Receipt, AHeaderNamingAColumnTwiceIsABadRow) {
    Catalogue pharmacy;
    load(pharmacy);
    const ReceivePlan plan = planReceipt(pharmacy,
                                         readCsv("drug,lot,manufacture,expiration,boxes,boxes\n"
                                                 "Aspirin,L9,2024/01/01,2025/01/01,1,500\n"),
                                         {});
    EXPECT_EQ(badRows(plan), (std::vector<std::pair<std::uint64_t, std::string>>{
                                 {1, "the header names the boxes column twice"}}));
    EXPECT_TRUE(plan.lots.empty());
}

TEST(Receipt, SameIdsAllowedOnRequest) {
    Catalogue pharmacy;
    load(pharmacy);
    const ReceivePlan plan =
        planReceipt(pharmacy,
                    readCsv(header + "Aspirin,L1,2024/01/01,2025/01/01,1\n"
                                     "Aspirin,L1,2024/01/01,2025/01/01,1\n"),
                    {.append = false, .allowSameId = true, .refuseExpiredBy = {}});
    EXPECT_TRUE(plan.checks.bad.empty());
    EXPECT_EQ(plan.lots.size(), 2u);
}

TEST(Receipt, ColumnsByNameInAnyOrderOthersNamedAMissingOneAnError) {
    Catalogue pharmacy;
    load(pharmacy);
    const ReceivePlan plan = planReceipt(
        pharmacy,
        readCsv("note,boxes,expiration,lot,manufacture,drug\r\nx,4,2030/01/01,N1,2024/01/01,"
                "\"Para, cetamol\"\r\n"),
        {});
    EXPECT_EQ(plan.checks.unknown, std::vector<std::string>{"note"});
    ASSERT_EQ(plan.lots.size(), 1u);
    const Drug& lot = plan.lots[0].lot;
    EXPECT_EQ(lot.getName(), "Para, cetamol");
    EXPECT_EQ(lot.getId(), "N1");
    EXPECT_EQ(lot.getLotSize(), 4);
    EXPECT_EQ(plan.lots[0].line, 2u);

    const ReceivePlan missing =
        planReceipt(pharmacy, readCsv("drug,lot,expiration\nAspirin,L9,2025/01/01\n"), {});
    EXPECT_EQ(missing.checks.missing, (std::vector<std::string>{"manufacture", "boxes"}));
    EXPECT_EQ(planReceipt(pharmacy, readCsv(""), {}).checks.missing.size(), 5u);
}

// The lots of "Para, cetamol" after the rows are in: P1 2025/06/01, P2
// 2025/02/01, P3 unreadable, P4 2026/01/01.
std::vector<std::string> receivedInto(const std::string& rows, const ReceiveOptions& options,
                                      std::vector<std::int64_t>* saleOrders = nullptr) {
    Catalogue pharmacy;
    load(pharmacy);
    ReceivePlan plan = planReceipt(pharmacy, readCsv(header + rows), options);
    EXPECT_TRUE(plan.checks.bad.empty());
    if (saleOrders != nullptr) {
        for (const ReceivedLot& lot : plan.lots) {
            saleOrders->push_back(lot.saleOrder);
        }
    }
    receive(pharmacy, plan);
    std::vector<std::string> ids;
    for (const Drug& lot : pharmacy.getCatalogue()[3].getLots()) {
        ids.push_back(lot.getId());
    }
    return ids;
}

TEST(Receipt, EachLotBeforeTheFirstThatExpiresLater) {
    const struct {
        const char* what;
        std::string rows;
        std::vector<std::string> lots;
        // One number per row, in the order of the rows: the lot's place, counted from 1, once
        // every row is in. In the last case A is fifth when it is added, but the four lots that go
        // in ahead of it make it ninth.
        std::vector<std::int64_t> saleOrders;
    } cases[] = {
        {"earliest of all: first",
         "\"Para, cetamol\",N,2020/01/01,2025/01/01,1\n",
         {"N", "P1", "P2", "P3", "P4"},
         {1}},
        // P1 expires later than 2025/03/01: the lot goes before it, though
        // P2 after P1 expires earlier still.
        {"before the first later one",
         "\"Para, cetamol\",N,2020/01/01,2025/03/01,1\n",
         {"N", "P1", "P2", "P3", "P4"},
         {1}},
        {"equal dates: after the existing one",
         "\"Para, cetamol\",N,2020/01/01,2025/06/01,1\n",
         {"P1", "P2", "P3", "N", "P4"},
         {4}},
        {"an unreadable date never expires later",
         "\"Para, cetamol\",N,2020/01/01,2025/12/01,1\n",
         {"P1", "P2", "P3", "N", "P4"},
         {4}},
        {"latest of all: last",
         "\"Para, cetamol\",N,2020/01/01,2027/01/01,1\n",
         {"P1", "P2", "P3", "P4", "N"},
         {5}},
        {"several: as if received one after another",
         "\"Para, cetamol\",A,2020/01/01,2027/01/01,1\n"
         "\"Para, cetamol\",B,2020/01/01,2025/06/01,1\n"
         "\"Para, cetamol\",C,2020/01/01,2025/01/01,1\n"
         "\"Para, cetamol\",D,2020/01/01,2025/06/01,1\n"
         "\"Para, cetamol\",E,2020/01/01,2025/01/01,1\n",
         {"C", "E", "P1", "P2", "P3", "B", "D", "P4", "A"},
         {9, 6, 1, 7, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::int64_t> saleOrders;
        // Equal dates keep the order of arrival among new lots too: D goes in after B, and E after
        // C.
        EXPECT_EQ(receivedInto(c.rows, {}, &saleOrders), c.lots);
        EXPECT_EQ(saleOrders, c.saleOrders);
    }
}

TEST(Receipt, AppendPutsEveryLotAtTheEndInFileOrder) {
    std::vector<std::int64_t> saleOrders;
    EXPECT_EQ(receivedInto("\"Para, cetamol\",A,2020/01/01,2027/01/01,1\n"
                           "\"Para, cetamol\",B,2020/01/01,2020/06/01,1\n",
                           {.append = true, .allowSameId = false, .refuseExpiredBy = {}},
                           &saleOrders),
              (std::vector<std::string>{"P1", "P2", "P3", "P4", "A", "B"}));
    EXPECT_EQ(saleOrders, (std::vector<std::int64_t>{5, 6}));
}

TEST(Receipt, TheFirstDescriptionOfTheNameTakesTheLotUnderItsName) {
    Catalogue pharmacy;
    load(pharmacy);
    ReceivePlan plan =
        planReceipt(pharmacy, readCsv(header + "'Aspirin,'=L9,2024/01/01,2025/01/01,7\n"), {});
    ASSERT_EQ(plan.lots.size(), 1u);
    EXPECT_EQ(plan.lots[0].description, 0u);
    EXPECT_EQ(plan.lots[0].lot.getId(), "=L9"); // the formula guard undone
    receive(pharmacy, plan);
    EXPECT_EQ(pharmacy.getCatalogue()[0].getLots().size(), 3u);
    EXPECT_TRUE(pharmacy.getCatalogue()[1].getLots().empty());
}

} // namespace

// The runs a delivery is planned in, by table: every row in one run, runs of
// about equal length, and none cutting a description's rows, whatever the
// number of rows and of runs.
TEST(Receipt, ThePlanningRunsCutNoDescriptionsRows) {
    using Places = std::vector<std::size_t>;
    const struct {
        const char* what;
        Places descriptions; // of each row, in order
        std::size_t parts;
        Places starts; // of each run, then the end
    } cases[] = {
        {"no row, one run", {}, 1, {0, 0}},
        {"no row, three runs", {}, 3, {0, 0, 0, 0}},
        {"one row, one run", {4}, 1, {0, 1}},
        {"one row, four runs", {4}, 4, {0, 0, 0, 0, 1}},
        {"fewer rows than runs, each its own drug", {0, 1, 2}, 4, {0, 0, 1, 2, 3}},
        {"fewer rows than runs, all one drug", {5, 5, 5}, 4, {0, 0, 3, 3, 3}},
        {"as many rows as runs", {0, 1, 2, 3}, 4, {0, 1, 2, 3, 4}},
        {"halves at a drug's edge", {0, 0, 0, 1, 1, 2}, 2, {0, 3, 6}},
        {"a half moved past a drug's rows", {0, 0, 0, 0, 1, 2}, 2, {0, 4, 6}},
        {"one drug's rows in one run, the others empty", {7, 7, 7, 7}, 3, {0, 4, 4, 4}},
        {"even runs of whole drugs", {0, 0, 1, 1, 2, 2, 3, 3}, 2, {0, 4, 8}},
        {"cuts inside the last drug's rows moved to the end", {0, 1, 1, 1, 1, 1}, 3, {0, 6, 6, 6}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Places starts = descriptionRuns(c.descriptions.size(), c.parts,
                                              [&c](std::size_t k) { return c.descriptions[k]; });
        EXPECT_EQ(starts, c.starts);
    }
}

// A delivery large enough to be planned on several threads, in runs of
// whole drugs: every row comes out as it does when its drug's rows are
// planned alone. Without bad rows, each lot's place and sale order; with
// some (ids the drug holds, ids repeated under it), the same bad rows.
TEST(Receipt, ALargeDeliveryIsPlannedAsEachDrugsRowsAlone) {
    constexpr std::size_t drugCount = 600;
    constexpr std::size_t rowCount = 40000;
    layout::Catalogue plain;
    for (std::size_t d = 0; d < drugCount; ++d) {
        layout::Description drug;
        drug.name = "D" + std::to_string(1000 + d);
        drug.lots = {layout::lotOf(drug, "E0", "2020/01/01", "2025/01/01", 1),
                     layout::lotOf(drug, "E1", "2020/01/01", "2026/06/01", 1),
                     layout::lotOf(drug, "E2", "2020/01/01", "2028/01/01", 1)};
        plain.drugs.push_back(drug);
    }
    Catalogue pharmacy;
    const std::string bytes = layout::encode(plain);
    ASSERT_EQ(readCatalogue(pharmacy, bytes), bytes.size());
    for (const bool withBadRows : {false, true}) {
        SCOPED_TRACE(withBadRows ? "with bad rows" : "without bad rows");
        std::vector<std::size_t> drugOfRow;
        std::vector<std::string> lines;
        for (std::size_t row = 0; row < rowCount; ++row) {
            drugOfRow.push_back(row * 7919 % drugCount);
            std::string id = "R" + std::to_string(row);
            if (withBadRows && row % 97 == 0) {
                id = "E1";
            } else if (withBadRows && row % 89 == 0) {
                id = "X" + std::to_string(row % 5);
            }
            lines.push_back(plain.drugs[drugOfRow.back()].name + "," + id + ",2020/01/01," +
                            std::to_string(2024 + row % 5) + "/0" + std::to_string(1 + row % 9) +
                            "/15,1\n");
        }
        std::string whole = header;
        for (const std::string& line : lines) {
            whole += line;
        }
        const ReceivePlan all = planReceipt(pharmacy, readCsv(whole), {});
        std::vector<std::pair<std::uint64_t, std::string>> expectedBad;
        std::vector<std::pair<std::size_t, std::int64_t>> expectedPlaces(rowCount);
        for (std::size_t d = 0; d < drugCount; ++d) {
            std::string alone = header;
            std::vector<std::size_t> rowOf; // the whole delivery's row of each of this drug's
            for (std::size_t row = 0; row < rowCount; ++row) {
                if (drugOfRow[row] == d) {
                    alone += lines[row];
                    rowOf.push_back(row);
                }
            }
            const ReceivePlan part = planReceipt(pharmacy, readCsv(alone), {});
            const auto wholeLine = [&rowOf](std::uint64_t line) { return rowOf[line - 2] + 2; };
            for (const BadRow& bad : part.checks.bad) {
                std::string reason = bad.reason;
                // The first row of a repeated id, by its line in the whole file.
                if (const auto at = reason.find("(line "); at != std::string::npos) {
                    const std::uint64_t first = std::stoull(reason.substr(at + 6));
                    reason =
                        reason.substr(0, at) + "(line " + std::to_string(wholeLine(first)) + ")";
                }
                expectedBad.emplace_back(wholeLine(bad.line), reason);
            }
            for (std::size_t k = 0; k < part.lots.size(); ++k) {
                expectedPlaces[rowOf[k]] = {part.lots[k].before, part.lots[k].saleOrder};
            }
        }
        std::ranges::sort(expectedBad);
        EXPECT_EQ(badRows(all), expectedBad);
        EXPECT_EQ(withBadRows, !expectedBad.empty());
        if (!withBadRows) {
            ASSERT_EQ(all.lots.size(), rowCount);
            for (std::size_t row = 0; row < rowCount; ++row) {
                EXPECT_EQ(std::pair(all.lots[row].before, all.lots[row].saleOrder),
                          expectedPlaces[row])
                    << "row " << row;
            }
        }
    }
}
