#pragma once

// Small valid database files and scripted sessions: the seeds of the fuzz
// corpora. The files are written with the tests' encoder of the layout, and
// the dialogue fuzzer starts from its two-drug catalogue.

#include "file_layout.h"

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace samples {

struct DatabaseSeed {
    std::string name;
    std::string bytes;
    std::size_t trailing = 0; // bytes after the record, which the loader leaves unread
};

inline std::vector<DatabaseSeed> databases() {
    using namespace std::string_literals;
    using layout::Catalogue;
    using layout::encode;
    // Out of name order, with line breaks, tabs, zero bytes, high bytes and
    // negative numbers in the fields.
    layout::Description zinc{.name = "Zinc\n",
                             .composition = {{"z\tn", -3}, {"", 16777217}},
                             .form = "\xFF\xFE",
                             .indications = ""s,
                             .administration = {"", "a;b"},
                             .contraindication = {""},
                             .laboratory = {"\0"s, "\r\n"},
                             .autorisationNumber = -2147483647 - 1,
                             .firstAutorisation = "x",
                             .renewAutorisation = "2147483647",
                             .lots = {}};
    zinc.lots = {layout::lotOf(zinc, "", "", "", 2147483647)};
    layout::Description aspirin;
    aspirin.name = "Aspirin";
    aspirin.autorisationNumber = -1;
    return {
        {"empty", encode(Catalogue{})},
        {"one-empty-description", encode(Catalogue{"", {layout::Description{}}})},
        {"two-drugs", encode(layout::twoDrugs())},
        {"odd-bytes", encode(Catalogue{"l\0b"s, {zinc, aspirin}})},
        {"extra-bytes", encode(layout::twoDrugs()) + "trailing bytes", 14},
    };
}

inline std::vector<std::pair<std::string, std::string>> sessions() {
    return {
        {"every-choice", "y\n0\n" + layout::paracetamolEntry +
                             "2\n3\nParacetamol\n4\nLab A\n5\nParacetamol\nL1\n2024/01/01\n"
                             "2026/01/01\n10\n6\nIbuprofen\n7\nAspirin\nL2\n8\nParacetamol\n4\n"
                             "12\n9\n10\n"},
        {"add-and-list", "n\n" + layout::paracetamolEntry + "0\n2\n11\n"},
        {"lots", "y\n5\nAspirin\nL3\n2024/05/05\n2027/01/01\n3\n3\nAspirin\n7\nAspirin\nL1\n"
                 "8\nAspirin\n25\n8\nIbuprofen\n1\n8\nNone\n2\n2\n11\n"},
        {"laboratory", "y\n4\nLab B\n6\nAspirin\n0\n3\nAspirin\n11\n"},
        {"saves", "n\n9\n1 Solo\ntablet\nq\ni\na\nc\nl\nad\n7\nd1\nd2\n9\n10\n"},
        {"bad-input",
         "yes\nabc\n-1\n99999999999\n3x\nNone\n1\nA\nf\ne\nx\n99999999999\n5 mg\n7\nq\n"
         "i\na\nc\nl\nd\n12 boxes\nd1\nd2\n11\n"},
        {"cut-in-entry", "n\n1\nName\nform\nelement\n"},
    };
}

} // namespace samples
