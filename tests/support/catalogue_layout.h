#pragma once

// The program's catalogue seen as the plain records of the file layout, and
// the catalogues that the codec's and the database file's tests share.

#include "expected_output.h"
#include "file_layout.h"
#include "store/catalogue.h"

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

namespace layout {

inline Catalogue catalogueOf(const ::Catalogue& pharmacy) {
    Catalogue plain{pharmacy.getLabel(), {}};
    for (const Drug_description& d : pharmacy.getCatalogue()) {
        Description& p = plain.drugs.emplace_back();
        p.name = d.getName();
        for (const tComposition& c : d.getComposition()) {
            p.composition.push_back({c.name, c.quantity});
        }
        p.form = d.getForm();
        p.indications = d.getIndications();
        p.administration = d.getDrugAdministration();
        p.contraindication = d.getContraindication();
        p.laboratory = {d.getLaboratory().name, d.getLaboratory().address};
        p.autorisationNumber = d.getAutorisationNumber();
        p.firstAutorisation = d.getFirstAutorisation();
        p.renewAutorisation = d.getRenewAutorisation();
        for (const Drug& lot : d.getLots()) {
            p.lots.push_back({lot.getName(), lot.getId(), lot.getManufactureDate(),
                              lot.getExpirationDate(), lot.getLotSize()});
        }
    }
    return plain;
}

// Every field in use, odd bytes in the texts, negative numbers, several
// lists, and names out of order and repeated (nothing is sorted on load).
inline Catalogue richCatalogue() {
    using namespace std::string_literals;
    Catalogue p;
    p.label = "label\n\t\0\xff\x80 end"s;
    Description zeta;
    zeta.name = "Zeta\tdrug";
    zeta.composition = {{"water\0salt"s, -5}, {"\xc3\xa9l\xe9ment", INT32_MIN}, {"", INT32_MAX}};
    zeta.form = "line one\nline two\r\n";
    zeta.indications = std::string("\0\0\0", 3);
    zeta.administration = {"oral", "", "\x80\x81\xfe\xff"};
    zeta.contraindication = {"a;b", "\n"};
    zeta.laboratory = {"Lab\0X"s, "1 road\n\tcity"};
    zeta.autorisationNumber = -1;
    zeta.firstAutorisation = "2001/02/03";
    zeta.renewAutorisation = "\xff";
    zeta.lots = {{"Zeta\tdrug", "L2", "2020/01/01", "2019/12/31", -258},
                 {"other name", "L1\0"s, "", "\xfe", 0},
                 {"Zeta\tdrug", "L3", "x", "y", 258}};
    Description alpha;
    alpha.name = "alpha";
    alpha.autorisationNumber = INT32_MIN;
    alpha.contraindication = {"only one"};
    Description again = zeta;
    again.lots.clear();
    again.indications = "second of its name";
    p.drugs = {zeta, alpha, again, Description{}};
    return p;
}

// A small catalogue that still has every kind of read in it, for cutting.
inline Catalogue smallCatalogue() {
    Catalogue p;
    p.label = "lb";
    Description d;
    d.name = "Name";
    d.composition = {{"c", 7}};
    d.form = "f";
    d.administration = {"o"};
    d.laboratory = {"L", "ad"};
    d.autorisationNumber = 12;
    d.firstAutorisation = "0123456789";
    d.lots = {{"Name", "id", "m", "e", -3}};
    p.drugs = {d};
    return p;
}

// An input that ends before what it begins or announces, and its read error.
struct ShortInput {
    const char* name;
    std::string bytes;
    std::string message;
};

inline std::vector<ShortInput> shortInputs() {
    return {
        {"empty", "", readError(8, 0)},
        {"five bytes", "\x01\x02\x03\x04\x05", readError(8, 5)},
        {"one description announced, none there", Encoder().count(0).count(1).bytes,
         readError(8, 0)},
        {"cut inside a ten-byte label", Encoder().count(10).raw("0123").bytes, readError(10, 4)},
        {"cut inside a ten-byte name", Encoder().count(0).count(1).count(10).raw("abcdefg").bytes,
         readError(10, 7)},
        {"cut inside the authorisation number",
         Encoder().count(0).count(1).raw(std::string(64, '\0')).raw("\x01\x02").bytes,
         readError(4, 2)},
    };
}

// Inputs whose stored length or count far exceeds what follows: the load must
// fail at once with the read error rather than reserve what they announce.
inline std::vector<ShortInput> damagedInputs() {
    return {
        {"label of 2^40 bytes, 3 left", Encoder().count(1ULL << 40).raw("abc").bytes,
         "Failed to read 1099511627776 bytes from input stream! Read 3"},
        {"label of 2^64-1 bytes", Encoder().count(UINT64_MAX).raw("xy").bytes,
         readError(UINT64_MAX, 2)},
        {"2^62 descriptions in 100 bytes",
         Encoder().count(0).count(1ULL << 62).raw(std::string(84, '\0')).bytes, readError(8, 0)},
        {"2^62 composition elements",
         Encoder().count(0).count(1).count(0).count(1ULL << 62).raw(std::string(24, '\0')).bytes,
         readError(8, 0)},
        {"2^62 lots after a full description",
         Encoder().count(0).count(1).raw(std::string(84, '\0')).count(1ULL << 62).bytes,
         readError(8, 0)},
    };
}

} // namespace layout
