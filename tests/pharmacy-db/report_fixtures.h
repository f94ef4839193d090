#pragma once

// What the tests of the reports share: catalogues written by the tests' own
// encoder and loaded as a command loads them, random ones, a pass over a
// file's bytes in blocks that move all the time, and a report's rows as
// texts and as a table.

#include "console_capture.h"
#include "file_layout.h"
#include "output.h"
#include "run_program.h"
#include "store/codec.h"
#include "store/database_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <random>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace report_tests {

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

inline layout::Description drug(std::string name) {
    layout::Description d;
    d.name = std::move(name);
    d.laboratory = {"Lab " + d.name, "1 Street"};
    d.firstAutorisation = "2020/01/01";
    return d;
}

// A drug with lots (id, expiration, boxes) made on 2024/01/01.
inline layout::Description
drugWith(std::string name, const std::vector<std::tuple<std::string, std::string, int>>& lots) {
    layout::Description d = drug(std::move(name));
    for (const auto& [id, expires, boxes] : lots) {
        d.lots.push_back(lotOf(d, id, "2024/01/01", expires, boxes));
    }
    return d;
}

inline constexpr year_month_day march1 = 2025y / March / 1;

// A catalogue of random records: few distinct names, ids and dates, so that
// names and ids repeat, some dates cannot be read and some boxes are 0 or
// negative; texts of varied lengths, so that small blocks end everywhere.
inline layout::Catalogue randomCatalogue(std::uint64_t seed) {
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

inline constexpr std::uint64_t randomCatalogues = 200;

// A cell as these tests write it.
inline std::string textOf(const Cell& cell) {
    struct {
        std::string operator()(std::monostate) const { return "-"; }
        std::string operator()(std::string_view text) const { return std::string(text); }
        std::string operator()(std::int64_t value) const { return std::to_string(value); }
        std::string operator()(const Fraction* value) const { return value->twoDecimals(); }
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

} // namespace report_tests
