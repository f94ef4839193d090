// The listings in process: the order of the all-lots listing for dates that a
// short sort key cannot tell apart, and the report's file name.
#include "console_capture.h"
#include "file_layout.h"
#include "out_of_stock_report.h"
#include "pharmacy.h"
#include "store/codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

using namespace std::string_literals;

namespace {

struct StoredLot {
    std::string id;
    std::string expires;
};

// A description with a name, a form (used as a marker), and lots of one box.
layout::Description storedDescription(const std::string& name, const std::string& form,
                                      const std::vector<StoredLot>& lots = {}) {
    layout::Description description;
    description.name = name;
    description.form = form;
    description.autorisationNumber = 1;
    for (const StoredLot& lot : lots) {
        description.lots.push_back(layout::lotOf(description, lot.id, "m", lot.expires, 1));
    }
    return description;
}

std::string storedCatalogue(const std::vector<layout::Description>& descriptions) {
    return layout::encode(layout::Catalogue{"label", descriptions});
}

void load(Pharmacy& pharmacy, const std::string& bytes) {
    ASSERT_EQ(readCatalogue(pharmacy.catalogue(), bytes), bytes.size());
}

// What choice 2 prints for lots listed by id in the expected order.
std::string allLots(const std::vector<StoredLot>& lots, const std::vector<std::size_t>& order) {
    std::string out = "Drug name -- expiration date -- manufacture date -- lot size -- id\n \n\n";
    for (std::size_t i : order) {
        out += "D -- " + lots[i].expires + " -- m -- 1 -- " + lots[i].id + "\n";
    }
    return out;
}

std::string listAllLots(const std::string& catalogueBytes) {
    ConsoleCapture console;
    std::string output;
    {
        Pharmacy pharmacy;
        load(pharmacy, catalogueBytes);
        pharmacy.getDrugLots();
        output = console.output();
    }
    return output;
}

// Dates are compared as whole byte strings: a sort that looks at a fixed
// number of leading bytes must still order, and keep in catalogue order,
// dates that agree on those bytes.
TEST(PharmacyAllLots, OrdersDatesAsWholeByteStrings) {
    const std::string ten = "2025/01/01"; // 10 bytes
    const struct {
        const char* what;
        std::vector<std::string> dates; // in catalogue order
        std::vector<std::size_t> order; // indices into dates, as listed
    } cases[] = {
        {"long dates differing early", {ten + "-long-text-B", ten + "-long-text-A"}, {1, 0}},
        {"differing only at byte 12", {ten + " Z", ten + " A", ten + " M"}, {1, 2, 0}},
        {"differing only at byte 13", {ten + " aZ", ten + " aA", ten + " aM"}, {1, 2, 0}},
        {"differing only at byte 15", {ten + " abcZ", ten + " abcA", ten + " abcM"}, {1, 2, 0}},
        {"differing only at byte 16", {ten + " abcdZ", ten + " abcdA", ten + " abcdM"}, {1, 2, 0}},
        {"differing only at byte 17",
         {ten + " abcdeZ", ten + " abcdeA", ten + " abcdeM"},
         {1, 2, 0}},
        {"differing only at byte 30",
         {ten + " abcdefghijklmnopqrsZ", ten + " abcdefghijklmnopqrsA"},
         {1, 0}},
        {"a prefix first, lengths 7 and 9 to 19",
         {ten + " abcdefgh", ten + " abcdefg", ten + " abcdef", ten + " abcde", ten + " abcd",
          ten + " abc", ten + " ab", ten + " a", ten + " ", ten, "2025/01/0", "2025/01"},
         {11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0}},
        {"zero bytes after a short date",
         {"ab\0"s, "ab\0\0"s, "ab", "a\0b"s, "ab\1"s},
         {3, 2, 0, 1, 4}},
        {"zero bytes at the end of a 12-byte prefix",
         {ten + "a\0\0"s, ten + "a\0"s, ten + "a"},
         {2, 1, 0}},
        {"zero bytes at the end of a 16-byte prefix",
         {ten + " abcde\0\0"s, ten + " abcde\0"s, ten + " abcde", ten + " abcd\0"s},
         {3, 2, 1, 0}},
        {"zero bytes past 16 bytes",
         {ten + " abcdefg\0\0"s, ten + " abcdefg\0"s, ten + " abcdefg"},
         {2, 1, 0}},
        {"bytes of 128 and more after every other byte",
         {ten + " abcdefg\x80", ten + " abcdefg\x01", "\xff", "z", "\x80", "\x7f"},
         {1, 0, 3, 5, 4, 2}},
        {"equal long dates keep catalogue order",
         {ten + " same-long-date", ten + " earlier", ten + " same-long-date",
          ten + " same-long-date"},
         {1, 0, 2, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<StoredLot> lots;
        for (const std::string& date : c.dates) {
            lots.push_back({"L" + std::to_string(lots.size()), date});
        }
        EXPECT_EQ(listAllLots(storedCatalogue({storedDescription("D", "f", lots)})),
                  allLots(lots, c.order));
    }
}

// Enough lots of few dates that an unstable sort would reorder equal ones;
// the lots are spread over descriptions, so catalogue order is the tie-break.
TEST(PharmacyAllLots, EqualDatesKeepCatalogueOrderAcrossDescriptions) {
    const std::vector<std::string> dates = {"2025/02/01", "2025/01/01",
                                            "2025/01/01 and a long tail",
                                            "2025/01/01 and a long tail!", "2025/01/01\0"s};
    std::vector<layout::Description> descriptions;
    std::vector<std::pair<std::string, std::string>> gathered; // date, listed line
    for (int d = 0; d < 10; ++d) {
        const std::string name = "Drug" + std::to_string(d);
        std::vector<StoredLot> lots;
        for (int l = 0; l < 60; ++l) {
            const std::string& date = dates[static_cast<std::size_t>(d * 7 + l * 3) % dates.size()];
            lots.push_back({"L" + std::to_string(l), date});
            gathered.emplace_back(date, name + " -- " + date + " -- m -- 1 -- " + lots.back().id);
        }
        descriptions.push_back(storedDescription(name, "f", lots));
    }
    std::ranges::stable_sort(gathered, {}, &std::pair<std::string, std::string>::first);
    std::string expected =
        "Drug name -- expiration date -- manufacture date -- lot size -- id\n \n\n";
    for (const auto& [date, line] : gathered) {
        expected += line + "\n";
    }
    EXPECT_EQ(listAllLots(storedCatalogue(descriptions)), expected);
}

// A description with a name and nothing else.
layout::Description drugNamed(std::string name) {
    layout::Description drug;
    drug.name = std::move(name);
    return drug;
}

// The lots dealt out in turn to `descriptions` drugs D0, D1, ..., one box
// each, with the ids L0, L1, ... in dealing order.
layout::Catalogue dealtOut(const std::vector<std::string>& dates, std::size_t descriptions) {
    layout::Catalogue catalogue{"label", {}};
    for (std::size_t d = 0; d < descriptions; ++d) {
        catalogue.drugs.push_back(drugNamed("D" + std::to_string(d)));
    }
    for (std::size_t i = 0; i < dates.size(); ++i) {
        layout::Description& drug = catalogue.drugs[i % descriptions];
        drug.lots.push_back(layout::lotOf(drug, "L" + std::to_string(i), "m", dates[i], 1));
    }
    return catalogue;
}

// Choice 2's listing of a catalogue: its lots' lines in catalogue order,
// sorted stably by date as whole byte strings.
std::string expectedAllLots(const layout::Catalogue& catalogue) {
    std::vector<std::pair<std::string, std::string>> lines; // date, line
    for (const layout::Description& drug : catalogue.drugs) {
        for (const layout::Lot& lot : drug.lots) {
            lines.emplace_back(lot.expirationDate, lot.name + " -- " + lot.expirationDate + " -- " +
                                                       lot.manufactureDate + " -- " +
                                                       std::to_string(lot.lotSize) + " -- " +
                                                       lot.id + "\n");
        }
    }
    std::ranges::stable_sort(lines, {}, &std::pair<std::string, std::string>::first);
    std::string listing =
        "Drug name -- expiration date -- manufacture date -- lot size -- id\n \n\n";
    for (const auto& line : lines) {
        listing += line.second;
    }
    return listing;
}

// Dates whose bytes take many values at many places: the sort numbers the
// values met at each place and orders by as many places at once as make at
// most 65,536 combinations, so these dates need one full round, or several.
TEST(PharmacyAllLots, OrdersDatesOfManyDistinctBytes) {
    const auto byte = [](std::size_t value) { return static_cast<char>(value % 256); };
    // 20 letters at each of four places: 160,000 combinations.
    std::vector<std::string> fourPlaces;
    for (std::size_t i = 0; i < 400; ++i) {
        const std::size_t shuffled = i * 13 % 400;
        fourPlaces.push_back({static_cast<char>('a' + shuffled % 20),
                              static_cast<char>('a' + shuffled / 20),
                              static_cast<char>('a' + shuffled * 3 % 20),
                              static_cast<char>('a' + shuffled * 7 % 20)});
        fourPlaces.push_back(fourPlaces.back()); // an equal date in the next drug
    }
    // Every byte value at each of two places: exactly 65,536 combinations,
    // and with a third place of two values, twice as many.
    std::vector<std::string> twoPlaces, threePlaces;
    for (std::size_t i = 0; i < 512; ++i) {
        twoPlaces.push_back({byte(i * 97), byte(i * 5 + 1)});
        threePlaces.push_back(twoPlaces.back() + (i % 3 == 0 ? "y" : "x"));
    }
    // Any bytes at any length up to 20, some of them repeated, some sharing
    // their first fifteen bytes.
    std::vector<std::string> pool;
    for (std::size_t i = 0; i < 64; ++i) {
        std::string date;
        for (std::size_t j = 0; j < i % 21; ++j) {
            date += byte(i * 37 + j * 101);
        }
        pool.push_back(date);
    }
    const std::string fifteen = "2025/01/01 ab\xff\x80";
    for (const char* tail : {"", "\x01", "\xfe", "\x01\x01", "a", "\x7f"}) {
        pool.push_back(fifteen + tail);
    }
    std::vector<std::string> anyBytes;
    for (std::size_t i = 0; i < 600; ++i) {
        anyBytes.push_back(pool[i * 7 % pool.size()]);
    }

    const struct {
        const char* what;
        const std::vector<std::string>& dates;
    } cases[] = {
        {"four places of 20 letters", fourPlaces},
        {"two places of every byte value", twoPlaces},
        {"three places, two of every byte value", threePlaces},
        {"any bytes, lengths 0 to 20", anyBytes},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const layout::Catalogue catalogue = dealtOut(c.dates, 7);
        EXPECT_EQ(listAllLots(layout::encode(catalogue)), expectedAllLots(catalogue));
    }
}

// The listing formats its lines in blocks of 8,192 lots, on several threads,
// and writes them in order: around a block's end, and with fields far longer
// than the room a block's lines start with, every line comes out whole and in
// place.
TEST(PharmacyAllLots, PrintsEveryBlockOfLinesWholeAndInOrder) {
    constexpr std::size_t block = 8192;
    const struct {
        const char* what;
        std::size_t lots;
        std::size_t longLot; // the lot with a long id; a drug of one lot has a long name
        std::size_t longSize;
    } cases[] = {
        {"one lot fewer than a block", block - 1, 0, 1},
        {"a block", block, block - 1, 70000},
        {"one lot more than a block", block + 1, block, 70000},
        {"three blocks and a few, a long field in the second", 3 * block + 5, block + 17, 1 << 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> dates;
        for (std::size_t i = 0; i < c.lots; ++i) {
            // Equal dates far apart: the catalogue's order across blocks.
            dates.push_back("2025/01/" + std::to_string(10 + i * 7 % 20));
        }
        layout::Catalogue catalogue = dealtOut(dates, 3);
        catalogue.drugs[c.longLot % 3].lots[c.longLot / 3].id = std::string(c.longSize, 'i');
        layout::Description longName = drugNamed(std::string(c.longSize, 'N'));
        longName.lots.push_back(layout::lotOf(longName, "N1", "m", "2025/01/15", 2));
        catalogue.drugs.push_back(longName);
        EXPECT_EQ(listAllLots(layout::encode(catalogue)), expectedAllLots(catalogue));
    }
}

// At the end of a run the catalogue is handed over whole, to be released by
// the process's exit; the pharmacy then holds nothing and still closes.
TEST(PharmacyAtExit, LeavesTheCatalogueAndClosesEmpty) {
    ConsoleCapture console;
    {
        Pharmacy pharmacy;
        load(pharmacy, layout::encode(layout::twoDrugs()));
        pharmacy.catalogue().leaveCatalogueToExit();
        EXPECT_TRUE(pharmacy.catalogue().getCatalogue().empty());
        pharmacy.getDrugLots();
    }
    EXPECT_EQ(console.output(),
              "Drug name -- expiration date -- manufacture date -- lot size -- id\n \n\n"
              "Closing application\n");
}

TEST(OutOfStockReportPath, StampsMinutesHoursDayMonthFromZeroYearsSince1900) {
    const struct {
        int minute, hour, day, month, yearsSince1900;
        std::string path;
    } cases[] = {
        {5, 9, 3, 2, 124, "out_of_stock/5m9h3d2m124y.txt"},
        {59, 23, 31, 11, 124, "out_of_stock/59m23h31d11m124y.txt"},
        {0, 0, 1, 0, 100, "out_of_stock/0m0h1d0m100y.txt"},
    };
    for (const auto& c : cases) {
        std::tm local{};
        local.tm_min = c.minute;
        local.tm_hour = c.hour;
        local.tm_mday = c.day;
        local.tm_mon = c.month;
        local.tm_year = c.yearsSince1900;
        local.tm_sec = 42; // seconds are not part of the stamp
        EXPECT_EQ(outOfStockReportPath(local), c.path);
    }
}

} // namespace
