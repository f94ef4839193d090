#pragma once

// Small valid database files and scripted sessions: the seeds of the fuzz
// corpora, and the database file the dialogue fuzzer starts from.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace samples {

// Writes the database layout by hand (64-bit little-endian lengths and
// counts, 32-bit little-endian integers), independently of the loader.
class Encoder {
public:
    Encoder& count(std::uint64_t value) { return little(value, 8); }
    Encoder& integer(std::int32_t value) { return little(static_cast<std::uint32_t>(value), 4); }
    Encoder& text(const std::string& value) {
        count(value.size());
        bytes += value;
        return *this;
    }
    Encoder& texts(const std::vector<std::string>& values) {
        count(values.size());
        for (const std::string& value : values) {
            text(value);
        }
        return *this;
    }
    Encoder& lot(const std::string& name, const std::string& id, const std::string& made,
                 const std::string& expires, std::int32_t boxes) {
        return text(name).text(id).text(made).text(expires).integer(boxes);
    }
    std::string bytes;

private:
    Encoder& little(std::uint64_t value, int size) {
        for (int i = 0; i < size; ++i) {
            bytes += static_cast<char>(value >> (8 * i) & 0xFF);
        }
        return *this;
    }
};

struct Lot {
    std::string id, made, expires;
    std::int32_t boxes;
};

struct Description {
    std::string name;
    std::vector<std::pair<std::string, std::int32_t>> composition;
    std::string form, indications;
    std::vector<std::string> administration, contraindications;
    std::string laboratoryName, laboratoryAddress;
    std::int32_t autorisation;
    std::string first, renew;
    std::vector<Lot> lots;
};

inline std::string catalogue(const std::string& label, const std::vector<Description>& drugs) {
    Encoder out;
    out.text(label).count(drugs.size());
    for (const Description& drug : drugs) {
        out.text(drug.name).count(drug.composition.size());
        for (const auto& [element, quantity] : drug.composition) {
            out.text(element).integer(quantity);
        }
        out.text(drug.form).text(drug.indications).texts(drug.administration);
        out.texts(drug.contraindications).text(drug.laboratoryName).text(drug.laboratoryAddress);
        out.integer(drug.autorisation).text(drug.first).text(drug.renew).count(drug.lots.size());
        for (const Lot& lot : drug.lots) {
            out.lot(drug.name, lot.id, lot.made, lot.expires, lot.boxes);
        }
    }
    return out.bytes;
}

// Aspirin with two lots (one of them negative), Ibuprofen out of stock.
inline std::string twoDrugs() {
    return catalogue(
        "shop",
        {{"Aspirin",
          {{"acetylsalicylic acid", 500}},
          "tablet",
          "pain",
          {"oral"},
          {"ulcer", "asthma"},
          "Lab A",
          "1 Main Street",
          1234,
          "2020/01/01",
          "2025/01/01",
          {{"L1", "2023/01/01", "2026/06/01", 10}, {"L2", "2023/02/01", "2025/03/01", -2}}},
         {"Ibuprofen", {}, "capsule", "fever", {}, {}, "Lab B", "2 High Street", 0, "", "", {}}});
}

struct DatabaseSeed {
    std::string name;
    std::string bytes;
    std::size_t trailing = 0; // bytes after the record, which the loader leaves unread
};

inline std::vector<DatabaseSeed> databases() {
    using namespace std::string_literals;
    return {
        {"empty", catalogue("", {})},
        {"one-empty-description", catalogue("", {Description{}})},
        {"two-drugs", twoDrugs()},
        // Out of name order, with line breaks, tabs, zero bytes, high bytes and
        // negative numbers in the fields.
        {"odd-bytes",
         catalogue("l\0b"s, {{"Zinc\n",
                              {{"z\tn", -3}, {"", 16777217}},
                              "\xFF\xFE",
                              ""s,
                              {"", "a;b"},
                              {""},
                              "\0"s,
                              "\r\n",
                              -2147483647 - 1,
                              "x",
                              "2147483647",
                              {{"", "", "", 2147483647}}},
                             {"Aspirin", {}, "", "", {}, {}, "", "", -1, "", "", {}}})},
        {"extra-bytes", twoDrugs() + "trailing bytes", 14},
    };
}

// A drug entry: name, form, composition (with a retried quantity), then the
// remaining answers.
inline const std::string paracetamolEntry = "1\nParacetamol\ntablet\nparacetamol\nabc\n500\n"
                                            "starch\n-3\nq\nfever\noral;rectal\nliver;\nLab A\n"
                                            "1 Main Street\n1234\n2020/01/01\n2025/01/01\n";

inline std::vector<std::pair<std::string, std::string>> sessions() {
    return {
        {"every-choice", "y\n0\n" + paracetamolEntry +
                             "2\n3\nParacetamol\n4\nLab A\n5\nParacetamol\nL1\n2024/01/01\n"
                             "2026/01/01\n10\n6\nIbuprofen\n7\nAspirin\nL2\n8\nParacetamol\n4\n"
                             "12\n9\n10\n"},
        {"add-and-list", "n\n" + paracetamolEntry + "0\n2\n11\n"},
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
