#pragma once

// The database file's layout, written out once and independently of the
// library, so that no test checks the codec against itself: plain records,
// an encoder of them, and the catalogues that several tests share.
//
// The layout: 64-bit little-endian lengths and counts, 32-bit little-endian
// two's complement integers, each record's fields in declaration order with
// nothing before, between or after them.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace layout {

struct Composition {
    std::string name;
    std::int32_t quantity = 0;
    bool operator==(const Composition&) const = default;
};

struct Laboratory {
    std::string name, address;
    bool operator==(const Laboratory&) const = default;
};

struct Lot {
    std::string name, id, manufactureDate, expirationDate;
    std::int32_t lotSize = 0;
    bool operator==(const Lot&) const = default;
};

struct Description {
    std::string name;
    std::vector<Composition> composition;
    std::string form, indications;
    std::vector<std::string> administration, contraindication;
    Laboratory laboratory;
    std::int32_t autorisationNumber = 0;
    std::string firstAutorisation, renewAutorisation;
    std::vector<Lot> lots;
    bool operator==(const Description&) const = default;
};

struct Catalogue {
    std::string label;
    std::vector<Description> drugs;
    bool operator==(const Catalogue&) const = default;
};

// Writes records in the layout, and notes every read a loader makes of them
// (offset and size), so that the error of a file cut anywhere can be foretold.
class Encoder {
public:
    struct Read {
        std::uint64_t offset, size;
    };

    Encoder& count(std::uint64_t value) { return little(value, 8); }
    Encoder& int32(std::int32_t value) { return little(static_cast<std::uint32_t>(value), 4); }
    Encoder& text(std::string_view value) {
        count(value.size());
        if (!value.empty()) {
            reads.push_back({bytes.size(), value.size()});
        }
        return raw(value);
    }
    // Bytes outside the layout (trailing bytes, a cut record).
    Encoder& raw(std::string_view value) {
        bytes += value;
        return *this;
    }

    Encoder& add(const std::string& value) { return text(value); }
    Encoder& add(const Composition& c) { return text(c.name).int32(c.quantity); }
    Encoder& add(const Laboratory& l) { return text(l.name).text(l.address); }
    Encoder& add(const Lot& l) {
        return text(l.name)
            .text(l.id)
            .text(l.manufactureDate)
            .text(l.expirationDate)
            .int32(l.lotSize);
    }
    Encoder& add(const Description& d) { return head(d).list(d.lots); }
    // A description's fields before its lots, for a writer that streams the
    // lots (their count, then each lot) after it.
    Encoder& head(const Description& d) {
        text(d.name).list(d.composition).text(d.form).text(d.indications);
        list(d.administration).list(d.contraindication).add(d.laboratory);
        return int32(d.autorisationNumber).text(d.firstAutorisation).text(d.renewAutorisation);
    }
    Encoder& add(const Catalogue& c) { return text(c.label).list(c.drugs); }
    template <class T> Encoder& list(const std::vector<T>& elements) {
        count(elements.size());
        for (const T& element : elements) {
            add(element);
        }
        return *this;
    }

    std::string bytes;
    std::vector<Read> reads;

private:
    Encoder& little(std::uint64_t value, int width) {
        reads.push_back({bytes.size(), static_cast<std::uint64_t>(width)});
        for (int i = 0; i < width; ++i) {
            bytes.push_back(static_cast<char>(value >> (8 * i) & 0xFF));
        }
        return *this;
    }
};

template <class Record> std::string encode(const Record& record) {
    return Encoder().add(record).bytes;
}

// A lot of the drug `name`, which it carries as the menu stores it.
inline Lot lotOf(const Description& drug, std::string id, std::string made, std::string expires,
                 std::int32_t boxes) {
    return {drug.name, std::move(id), std::move(made), std::move(expires), boxes};
}

// Aspirin with two lots (one of them negative), Ibuprofen out of stock.
inline Catalogue twoDrugs() {
    Description aspirin{.name = "Aspirin",
                        .composition = {{"acetylsalicylic acid", 500}},
                        .form = "tablet",
                        .indications = "pain",
                        .administration = {"oral"},
                        .contraindication = {"ulcer", "asthma"},
                        .laboratory = {"Lab A", "1 Main Street"},
                        .autorisationNumber = 1234,
                        .firstAutorisation = "2020/01/01",
                        .renewAutorisation = "2025/01/01",
                        .lots = {}};
    aspirin.lots = {lotOf(aspirin, "L1", "2023/01/01", "2026/06/01", 10),
                    lotOf(aspirin, "L2", "2023/02/01", "2025/03/01", -2)};
    Description ibuprofen;
    ibuprofen.name = "Ibuprofen";
    ibuprofen.form = "capsule";
    ibuprofen.indications = "fever";
    ibuprofen.laboratory = {"Lab B", "2 High Street"};
    return {"shop", {aspirin, ibuprofen}};
}

// The menu answers that enter Paracetamol through choice 1: name, form,
// composition (with a quantity retried after "abc"), then the other fields.
inline const std::string paracetamolEntry = "1\nParacetamol\ntablet\nparacetamol\nabc\n500\n"
                                            "starch\n-3\nq\nfever\noral;rectal\nliver;\nLab A\n"
                                            "1 Main Street\n1234\n2020/01/01\n2025/01/01\n";

} // namespace layout
