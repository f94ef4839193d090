#include "reports.h"

#include "console_capture.h"
#include "file_layout.h"
#include "run_program.h"
#include "store/database_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace std::chrono;
using layout::lotOf;

// A catalogue written to a database file by the tests' own encoder, and
// loaded as the command loads it.
class Loaded {
public:
    explicit Loaded(const layout::Catalogue& catalogue, const std::string& trailing = "") {
        writeFile(folder / "pharmacy.cereal", layout::encode(catalogue) + trailing);
        result = loadDatabase(pharmacy, (folder / "pharmacy.cereal").string());
    }

    ConsoleCapture console; // the catalogue's closing line goes here
    TemporaryDirectory folder;
    Catalogue pharmacy;
    LoadResult result;
};

layout::Description drug(std::string name) {
    layout::Description d;
    d.name = std::move(name);
    d.laboratory = {"Lab " + d.name, "1 Street"};
    d.firstAutorisation = "2020/01/01";
    return d;
}

// A drug with lots (id, expiration, boxes) made on 2024/01/01.
layout::Description drugWith(std::string name,
                             const std::vector<std::tuple<std::string, std::string, int>>& lots) {
    layout::Description d = drug(std::move(name));
    for (const auto& [id, expires, boxes] : lots) {
        d.lots.push_back(lotOf(d, id, "2024/01/01", expires, boxes));
    }
    return d;
}

constexpr year_month_day march1 = 2025y / March / 1;

// A catalogue of random records: few distinct names, ids and dates, so that
// names and ids repeat, some dates cannot be read and some boxes are 0 or
// negative; texts of varied lengths, so that small blocks end everywhere.
layout::Catalogue randomCatalogue(std::uint64_t seed) {
    std::mt19937_64 bits(seed);
    const auto below = [&](std::uint64_t bound) {
        return static_cast<std::size_t>(bits() % bound);
    };
    const auto pick = [&](std::initializer_list<const char*> texts) {
        return std::string(texts.begin()[below(texts.size())]);
    };
    const auto date = [&] {
        return pick({"2025/02/28", "2025/03/01", "2025/03/31", "2024/02/29", "2023/02/29", "",
                     "soon", "2030/12/31", "1999/01/01"});
    };
    layout::Catalogue catalogue;
    catalogue.label = std::string(below(20), 'l');
    const std::size_t drugs = below(40);
    for (std::size_t i = 0; i < drugs; ++i) {
        layout::Description d = drug(pick({"A", "B", "Céline", "Celine", "D, \"quoted\"", "E"}) +
                                     std::string(below(3), 'x'));
        // Texts of one size that show at other widths ("Lab\x7f1" as Lab\x7F1).
        d.laboratory.name = pick({"Lab 1",
                                  "Lab\x7f"
                                  "1",
                                  "Lab, 2", "=Lab 3", "Léb 1", ""}) +
                            std::string(below(50), 'y');
        d.composition = {{std::string(below(9), 'c'), static_cast<std::int32_t>(below(9))}};
        d.administration = std::vector<std::string>(below(3), "oral");
        d.contraindication = std::vector<std::string>(below(3), "ulcer; asthma");
        d.autorisationNumber = static_cast<std::int32_t>(below(1000)) - 500;
        const std::size_t lots = below(12);
        for (std::size_t k = 0; k < lots; ++k) {
            d.lots.push_back(lotOf(d, pick({"L1", "L2", "L3", "", "L1 "}), date(), date(),
                                   static_cast<std::int32_t>(below(7)) - 2));
            // A stored name of its own: a moved block then holds other bytes
            // where the description's name was.
            if (below(3) == 0) {
                d.lots.back().name = "Other" + std::string(below(9), 'o');
            }
        }
        catalogue.drugs.push_back(d);
    }
    return catalogue;
}

// Hands out bytes a few at a time.
class SlowInput : public ByteInput {
public:
    explicit SlowInput(std::string_view bytes) : bytes(bytes) {}
    std::size_t readSome(char* buffer, std::size_t size) override {
        const std::size_t count = std::min({size, std::size_t{3}, bytes.size()});
        std::memcpy(buffer, bytes.data(), count);
        bytes.remove_prefix(count);
        return count;
    }

private:
    std::string_view bytes;
};

// Runs `visitor` over the file's bytes in blocks of 64 bytes, which move all the time.
template <class Visitor> Visitor& visitedFromFile(const std::string& bytes, Visitor&& visitor) {
    SlowInput input(bytes);
    visitCatalogue(input, bytes.size(), visitor, 64);
    return visitor;
}

constexpr std::uint64_t randomCatalogues = 200;

// A cell as these tests write it.
std::string textOf(const Cell& cell) {
    struct {
        std::string operator()(std::monostate) const { return "-"; }
        std::string operator()(std::string_view text) const { return std::string(text); }
        std::string operator()(std::int64_t value) const { return std::to_string(value); }
        std::string operator()(const std::vector<std::string>* items) const {
            std::string text;
            for (const std::string& item : *items) {
                text += item + ";";
            }
            return text;
        }
        std::string operator()(const std::vector<tComposition>* items) const {
            std::string text;
            for (const tComposition& item : *items) {
                text += item.name + "=" + std::to_string(item.quantity) + ";";
            }
            return text;
        }
    } write;
    return std::visit(write, cell);
}

// A row as the text of every cell of its columns, read while the row is handed on.
template <class Row> std::string textOf(std::span<const Column<Row>> columns, const Row& row) {
    std::string text;
    for (const Column<Row>& column : columns) {
        text += textOf(column.cell(row)) + "|";
    }
    return text;
}

// The rows a report hands on, as texts.
template <class Row> class RowTexts : public RowConsumer<Row> {
public:
    explicit RowTexts(std::span<const Column<Row>> columns) : columns(columns) {}
    void row(const Row& row) override { rows.push_back(textOf(columns, row)); }
    std::vector<std::string> rows;

private:
    std::span<const Column<Row>> columns;
};

// The rows that the report `make(consumer)` hands on over the loaded
// catalogue, and over the file in blocks that move all the time.
template <class Row, class Make>
std::pair<std::vector<std::string>, std::vector<std::string>>
bothWays(std::span<const Column<Row>> columns, Make make, const Loaded& file,
         const std::string& bytes) {
    RowTexts<Row> fromCatalogue(columns);
    auto catalogueReport = make(fromCatalogue);
    visitCatalogue(file.pharmacy, catalogueReport);
    RowTexts<Row> fromFile(columns);
    visitedFromFile(bytes, make(fromFile));
    return {fromCatalogue.rows, fromFile.rows};
}

// The table a report's rows make, read twice as the command reads them
// (widths, then rows), by `visit(report)`.
template <class Row, class Make, class Visit>
std::string tableOf(std::span<const Column<Row>> columns, Make make, Visit visit) {
    std::string memory;
    OutputBuffer out(memory);
    std::vector<std::string_view> names;
    for (const Column<Row>& column : columns) {
        names.push_back(column.name);
    }
    RowWriter writer(out, OutputFormat::table, false, names);
    for (const bool measuring : {true, false}) {
        if (!measuring) {
            writer.writeHeader();
        }
        RowSink<Row> sink(writer, columns, measuring);
        auto report = make(sink);
        visit(report);
    }
    EXPECT_TRUE(out.flush());
    return memory;
}

// The listing's rows in its order, by the visitor over the loaded catalogue.
std::vector<std::string> expiringLots(const Catalogue& pharmacy, const ExpiringQuery& query) {
    ExpiringSearch search(query);
    visitCatalogue(pharmacy, search);
    struct Lines : RowConsumer<ExpiringRow> {
        void row(const ExpiringRow& r) override {
            lines.push_back(std::string(r.status) + " " +
                            (r.daysLeft ? std::to_string(*r.daysLeft) : "-") + " " +
                            std::string(r.lot) + " " + std::string(r.drug));
        }
        std::vector<std::string> lines;
    } rows;
    search.listing.handOn(rows);
    return rows.lines;
}

TEST(Expiring, SoonestFirstThenTheLotsWhoseDateCannotBeRead) {
    const Loaded file({"",
                       {drugWith("A", {{"a1", "2025/03/01", 5},
                                       {"a2", "2025/02/28", 1},
                                       {"a3", "2025/03/31", 2},
                                       {"a4", "2025/04/01", 2},
                                       {"a5", "2023/02/29", 3},
                                       {"a6", "2025/03/01", 0},
                                       {"a7", "", 0},
                                       {"a8", "2024/02/29", -4}}),
                        drugWith("B", {{"b1", "2025/03/01", 1},
                                       {"b2", "2025/2/3", 1},
                                       {"b3", "2025-02-03", 1},
                                       {"b4", "soon", 1}})}});
    const struct {
        ExpiringQuery query;
        std::vector<std::string> expected;
    } cases[] = {
        {{march1, 30, false},
         {"expired -366 a8 A", "expired -1 a2 A", "expiring 0 a1 A", "expiring 0 b1 B",
          "expiring 30 a3 A", "bad-date - a5 A", "bad-date - b2 B", "bad-date - b3 B",
          "bad-date - b4 B"}},
        {{march1, 0, false},
         {"expired -366 a8 A", "expired -1 a2 A", "expiring 0 a1 A", "expiring 0 b1 B",
          "bad-date - a5 A", "bad-date - b2 B", "bad-date - b3 B", "bad-date - b4 B"}},
        {{march1, 31, true},
         {"expired -366 a8 A", "expired -1 a2 A", "expiring 0 a1 A", "expiring 0 a6 A",
          "expiring 0 b1 B", "expiring 30 a3 A", "expiring 31 a4 A", "bad-date - a5 A",
          "bad-date - a7 A", "bad-date - b2 B", "bad-date - b3 B", "bad-date - b4 B"}},
        {{2025y / March / 2, 0, false},
         {"expired -367 a8 A", "expired -2 a2 A", "expired -1 a1 A", "expired -1 b1 B",
          "bad-date - a5 A", "bad-date - b2 B", "bad-date - b3 B", "bad-date - b4 B"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(expiringLots(file.pharmacy, c.query), c.expected)
            << "within " << c.query.withinDays << (c.query.includeEmptyLots ? " all" : "");
    }
}

TEST(Expiring, DatesCenturiesApartInDateOrderEqualDatesInCatalogueOrder) {
    const Loaded file({"",
                       {drugWith("A", {{"a1", "9000/01/01", 1},
                                       {"a2", "1000/01/01", 1},
                                       {"a3", "2025/03/01", 1},
                                       {"a4", "bad", 1}}),
                        drugWith("B", {{"b1", "1000/01/01", 1}, {"b2", "9000/01/01", 1}})}});
    EXPECT_EQ(expiringLots(file.pharmacy, {march1, 3'000'000, false}),
              (std::vector<std::string>{"expired -374433 a2 A", "expired -374433 b1 B",
                                        "expiring 0 a3 A", "expiring 2547507 a1 A",
                                        "expiring 2547507 b2 B", "bad-date - a4 A"}));
}

TEST(LotsWithId, EveryLotOfTheIdWithItsPlaceAmongItsDrugsLots) {
    const Loaded file(
        {"",
         {drugWith("A", {{"X", "2026/01/01", 1}, {"Y", "2026/01/01", 2}, {"X", "2026/01/01", 3}}),
          drugWith("B", {{"X", "2026/01/01", 4}})}});
    const auto found = [&](const std::string& id) {
        std::vector<std::string> out;
        for (const LotRow& row : lotsWithId(file.pharmacy, id)) {
            out.push_back(row.drug + " " + std::to_string(row.saleOrder) + " " +
                          std::to_string(row.boxes));
        }
        return out;
    };
    EXPECT_EQ(found("X"), (std::vector<std::string>{"A 1 1", "A 3 3", "B 1 4"}));
    EXPECT_EQ(found("Y"), (std::vector<std::string>{"A 2 2"}));
    EXPECT_TRUE(found("x").empty());
    EXPECT_TRUE(found("X ").empty());
}

TEST(LotsWithId, TheFilesPassGivesTheRowsOfTheLoadedCatalogue) {
    for (std::uint64_t seed = 0; seed < randomCatalogues; ++seed) {
        SCOPED_TRACE(seed);
        const layout::Catalogue catalogue = randomCatalogue(seed);
        const Loaded file(catalogue);
        const std::string bytes = layout::encode(catalogue);
        for (const std::string_view id : {"L1", "", "L1 ", "none"}) {
            LotSearch search(id);
            EXPECT_EQ(visitedFromFile(bytes, search).rows, lotsWithId(file.pharmacy, id));
        }
    }
}

std::vector<std::string> stockOf(const Catalogue& pharmacy,
                                 std::optional<std::string_view> name = std::nullopt) {
    RowTexts<StockRow> rows(stockColumns());
    StockReport report(rows, name);
    visitCatalogue(pharmacy, report);
    return rows.rows;
}

TEST(StockOf, SumsTheBoxesIn64BitsAndFindsTheEarliestReadableDate) {
    const Loaded file({"",
                       {drugWith("A", {{"a1", "2026/01/01", INT32_MAX},
                                       {"a2", "2025/12/31x", INT32_MAX},
                                       {"a3", "2025/12/31", -1},
                                       {"a4", "2025/13/01", 0},
                                       {"a5", "2025/02/30", 0}}),
                        drug("C"), drugWith("D", {{"d1", "soon", 7}}),
                        drugWith("A", {{"a9", "2030/01/01", 1}})}});
    EXPECT_EQ(stockOf(file.pharmacy),
              (std::vector<std::string>{"A|5|4294967293|2025/12/31|Lab A|", "C|0|0||Lab C|",
                                        "D|1|7||Lab D|", "A|1|1|2030/01/01|Lab A|"}));
    EXPECT_EQ(stockOf(file.pharmacy, "A"),
              (std::vector<std::string>{"A|5|4294967293|2025/12/31|Lab A|"}));
    EXPECT_TRUE(stockOf(file.pharmacy, "a").empty());
}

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
          "bad-date|A|L1|manufacture: (empty)", "bad-date|A|L1|expiration: 2025-02-03"}},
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

TEST(Export, EveryLotAndEveryDrugInCatalogueOrder) {
    const Loaded file({"",
                       {drugWith("B", {{"b1", "x", INT32_MAX}, {"b2", "y", INT32_MAX}}), drug("A"),
                        drugWith("C", {{"c1", "z", -5}})}});
    RowTexts<ExportLotRow> lots(exportLotColumns());
    LotExport lotExport(lots);
    visitCatalogue(file.pharmacy, lotExport);
    EXPECT_EQ(lots.rows,
              (std::vector<std::string>{"B|b1|2024/01/01|x|2147483647|",
                                        "B|b2|2024/01/01|y|2147483647|", "C|c1|2024/01/01|z|-5|"}));
    RowTexts<ExportDrugRow> drugs(exportDrugColumns());
    DrugExport drugExport(drugs);
    visitCatalogue(file.pharmacy, drugExport);
    EXPECT_EQ(drugs.rows,
              (std::vector<std::string>{"B||||||Lab B|1 Street|0|2020/01/01||2|4294967294|",
                                        "A||||||Lab A|1 Street|0|2020/01/01||0|0|",
                                        "C||||||Lab C|1 Street|0|2020/01/01||1|-5|"}));
}

// Every report makes the same rows from the file, read in blocks that move
// all the time, as from the loaded catalogue; and the same table, read twice.
TEST(Reports, TheFilesPassGivesTheRowsOfTheLoadedCatalogue) {
    for (std::uint64_t seed = 0; seed < randomCatalogues; ++seed) {
        SCOPED_TRACE(seed);
        const layout::Catalogue catalogue = randomCatalogue(seed);
        const Loaded file(catalogue);
        const std::string bytes = layout::encode(catalogue);
        const auto same = [](const auto& both) { EXPECT_EQ(both.first, both.second); };
        const auto sameTable = [&](auto columns, auto make) {
            const std::string fromCatalogue = tableOf(
                columns, make, [&](auto& report) { visitCatalogue(file.pharmacy, report); });
            const std::string fromFile =
                tableOf(columns, make, [&](auto& report) { visitedFromFile(bytes, report); });
            EXPECT_EQ(fromCatalogue, fromFile);
        };
        for (const std::optional<std::string_view> name :
             {std::optional<std::string_view>(), std::optional<std::string_view>("B"),
              std::optional<std::string_view>("Céline")}) {
            const auto stock = [&](RowConsumer<StockRow>& rows) { return StockReport(rows, name); };
            same(bothWays(stockColumns(), stock, file, bytes));
            sameTable(stockColumns(), stock);
        }
        const auto lots = [](RowConsumer<ExportLotRow>& rows) { return LotExport(rows); };
        same(bothWays(exportLotColumns(), lots, file, bytes));
        sameTable(exportLotColumns(), lots);
        const auto drugs = [](RowConsumer<ExportDrugRow>& rows) { return DrugExport(rows); };
        same(bothWays(exportDrugColumns(), drugs, file, bytes));
        sameTable(exportDrugColumns(), drugs);

        for (const ExpiringQuery& query :
             {ExpiringQuery{march1, 30, false}, ExpiringQuery{march1, 4000, true}}) {
            ExpiringSearch fromFile(query);
            RowTexts<ExpiringRow> fileRows(expiringColumns());
            visitedFromFile(bytes, fromFile).listing.handOn(fileRows);
            ExpiringSearch fromCatalogue(query);
            visitCatalogue(file.pharmacy, fromCatalogue);
            RowTexts<ExpiringRow> catalogueRows(expiringColumns());
            fromCatalogue.listing.handOn(catalogueRows);
            EXPECT_EQ(fileRows.rows, catalogueRows.rows);
            // Cut in blocks (a page each, a few pages, one), handed on in turn.
            for (const std::size_t blockBytes : {std::size_t{1}, std::size_t{300}, SIZE_MAX}) {
                RowTexts<ExpiringRow> blockRows(expiringColumns());
                for (const auto& block : fromCatalogue.listing.blocks(blockBytes)) {
                    fromCatalogue.listing.handOn(block, blockRows);
                }
                EXPECT_EQ(blockRows.rows, catalogueRows.rows) << blockBytes;
            }
        }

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
