// Benchmark data: a database file of N descriptions with M lots each (with
// --accented, a third of the names hold accented letters), the
// same catalogue as an SQL script, and piped answers that enter descriptions
// through the menu. The file is written with the tests' encoder of the layout,
// so the generator does not depend on the code it measures; bench/run checks
// that the program loads the file and saves it back byte for byte.

#include "file_layout.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

// A fixed seed: every run makes the same data.
std::mt19937_64 randomBits(20240601);

std::uint64_t below(std::uint64_t bound) {
    return randomBits() % bound;
}

std::string randomWord(std::size_t length) {
    std::string word(length, 'a');
    word[0] = static_cast<char>('A' + below(26));
    for (std::size_t i = 1; i < length; ++i) {
        word[i] = static_cast<char>('a' + below(26));
    }
    return word;
}

std::string twoDigits(std::uint64_t value) {
    return {static_cast<char>('0' + value / 10), static_cast<char>('0' + value % 10)};
}

std::string date(std::uint64_t year, std::uint64_t month, std::uint64_t day) {
    return std::to_string(year) + "/" + twoDigits(month) + "/" + twoDigits(day);
}

std::string randomDate(std::uint64_t firstYear, std::uint64_t years) {
    return date(firstYear + below(years), 1 + below(12), 1 + below(28));
}

template <std::size_t N> std::string_view pick(const std::array<std::string_view, N>& choices) {
    return choices[below(N)];
}

constexpr std::array<std::string_view, 6> forms{"tablet",    "syrup",    "capsule",
                                                "injection", "ointment", "drops"};
constexpr std::array<std::string_view, 6> administrations{"oral",    "with water", "after meals",
                                                          "morning", "evening",    "intravenous"};
constexpr std::array<std::string_view, 6> contraindications{
    "ulcer", "liver disease", "pregnancy", "asthma", "kidney failure", "children under 6"};

// Laboratories are shared by many descriptions, as they are in a real stock.
const std::vector<std::string>& laboratories() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> made;
        for (int i = 0; i < 200; ++i) {
            made.push_back("Laboratoires " + randomWord(12) + " " + randomWord(10) +
                           " Pharmaceutiques " + std::to_string(1000 + i));
        }
        return made;
    }();
    return names;
}

// A description of two composition elements, two administrations and two
// contraindications, with no lots.
layout::Description randomDescription(std::string name) {
    layout::Description d;
    d.name = std::move(name);
    for (std::size_t i = 0; i < 2; ++i) {
        std::string element = randomWord(10);
        const auto quantity = static_cast<std::int32_t>(1 + below(1000));
        d.composition.push_back({std::move(element), quantity});
        d.administration.emplace_back(pick(administrations));
        d.contraindication.emplace_back(pick(contraindications));
    }
    d.form = pick(forms);
    d.indications = randomWord(10);
    d.laboratory.name = laboratories()[below(laboratories().size())];
    d.laboratory.address =
        std::to_string(1 + below(200)) + " " + randomWord(8) + " Street, " + randomWord(9);
    d.autorisationNumber = static_cast<std::int32_t>(below(1000000));
    d.firstAutorisation = randomDate(1990, 20);
    d.renewAutorisation = randomDate(2010, 15);
    return d;
}

layout::Lot randomLot(const std::string& drugName) {
    const std::uint64_t year = 2020 + below(6);
    layout::Lot lot;
    lot.name = drugName;
    // A new string moved in: g++ 12 at -O3 warns falsely on "L" + text.
    lot.id = std::string(1, 'L').append(std::to_string(100000000 + below(900000000)));
    lot.manufactureDate = date(year, 1 + below(12), 1 + below(28));
    lot.expirationDate = date(year + 1 + below(5), 1 + below(12), 1 + below(28));
    lot.lotSize = static_cast<std::int32_t>(1 + below(500));
    return lot;
}

// Letters of French and German names that fold through ICU, in UTF-8.
constexpr std::array<std::string_view, 10> accented{"\xc3\xa9", "\xc3\xa8", "\xc3\xaa", "\xc3\xab",
                                                    "\xc3\xa0", "\xc3\xa7", "\xc3\xb4", "\xc3\xbc",
                                                    "\xc5\x93", "\xc3\x9f"};

// The word with two of its letters after the first replaced by accented ones.
std::string withAccents(std::string word) {
    for (int k = 0; k < 2; ++k) {
        const std::size_t at = 1 + below(word.size() - 1);
        word.replace(at, 1, pick(accented));
    }
    return word;
}

// Ten-letter names, sorted, as the program keeps its catalogue; with
// `accentedThird`, one name in three (at random) holds two accented letters.
std::vector<std::string> sortedNames(std::uint64_t count, bool accentedThird) {
    std::vector<std::string> names(count);
    std::ranges::generate(names, [accentedThird] {
        std::string name = randomWord(10);
        return accentedThird && below(3) == 0 ? withAccents(std::move(name)) : name;
    });
    std::ranges::sort(names);
    return names;
}

// Moves what the encoder holds into the file once it holds a block, so that a
// large file never stands whole in memory (the reads it notes are not needed).
void drainFull(layout::Encoder& file, std::ofstream& out, std::size_t block = 1 << 20) {
    if (file.bytes.size() >= block) {
        out.write(file.bytes.data(), static_cast<std::streamsize>(file.bytes.size()));
        file.bytes.clear();
        file.reads.clear();
    }
}

void drainAll(layout::Encoder& file, std::ofstream& out) {
    drainFull(file, out, 0);
}

std::ofstream openOutput(const std::string& path) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) {
        std::cerr << "cannot write " << path << '\n';
        std::exit(1);
    }
    return out;
}

void finish(std::ofstream& out, const std::string& path) {
    out.close();
    if (!out) {
        std::cerr << "writing " << path << " failed\n";
        std::exit(1);
    }
}

// Rows of one table as SQL inserts, 500 a statement.
class SqlInserts {
public:
    SqlInserts(std::ofstream& sql, std::string_view table) : sql(sql), table(table) {}
    // Starts a row; the caller writes its values.
    std::ofstream& row() {
        sql << (rows % 500 == 0 ? "INSERT INTO " + table + " VALUES\n(" : std::string(",\n("));
        return sql;
    }
    void rowEnded() {
        sql << ')';
        if (++rows % 500 == 0) {
            sql << ";\n";
        }
    }
    void finish() {
        if (rows % 500 != 0) {
            sql << ";\n";
        }
    }

private:
    std::ofstream& sql;
    std::string table;
    std::uint64_t rows = 0;
};

// N descriptions with M random lots each, and the same catalogue as SQL: the
// menu's listing as one table of lines (`listing`), and the descriptions and
// their lots as two typed tables (`drugs`, whose id is the description's place
// in the catalogue from 1, and `lots`), without an index.
void writeCatalogue(std::uint64_t descriptions, std::uint64_t lotsEach, const std::string& dbPath,
                    const std::string& sqlPath, bool accentedThird) {
    std::ofstream db = openOutput(dbPath);
    std::ofstream sql = openOutput(sqlPath);
    layout::Encoder file;
    file.text("").count(descriptions);
    sql << "CREATE TABLE listing(name TEXT, id TEXT, manufacture TEXT, expiration TEXT, "
           "lot_size INTEGER);\n"
           "CREATE TABLE drugs(id INTEGER PRIMARY KEY, name TEXT, form TEXT, laboratory TEXT, "
           "authorisation INTEGER);\n"
           "CREATE TABLE lots(drug_id INTEGER, lot TEXT, manufacture TEXT, expiration TEXT, "
           "boxes INTEGER);\nBEGIN;\n";
    // Each table's inserts apart, so that each table's pages lie together.
    std::ofstream drugsSql = openOutput(sqlPath + ".drugs");
    std::ofstream lotsSql = openOutput(sqlPath + ".lots");
    SqlInserts listing(sql, "listing");
    SqlInserts drugs(drugsSql, "drugs");
    SqlInserts lots(lotsSql, "lots");
    std::uint64_t place = 0;
    for (const std::string& name : sortedNames(descriptions, accentedThird)) {
        const layout::Description description = randomDescription(name);
        ++place;
        drugs.row() << place << ",'" << name << "','" << description.form << "','"
                    << description.laboratory.name << "'," << description.autorisationNumber;
        drugs.rowEnded();
        file.head(description).count(lotsEach);
        for (std::uint64_t i = 0; i < lotsEach; ++i) {
            const layout::Lot lot = randomLot(name);
            file.add(lot);
            listing.row() << '\'' << name << "','" << lot.id << "','" << lot.manufactureDate
                          << "','" << lot.expirationDate << "'," << lot.lotSize;
            listing.rowEnded();
            lots.row() << place << ",'" << lot.id << "','" << lot.manufactureDate << "','"
                       << lot.expirationDate << "'," << lot.lotSize;
            lots.rowEnded();
        }
        drainFull(file, db);
    }
    listing.finish();
    drugs.finish();
    lots.finish();
    finish(drugsSql, sqlPath + ".drugs");
    finish(lotsSql, sqlPath + ".lots");
    // The other tables' inserts after the listing's, in one transaction.
    for (const std::string& part : {sqlPath + ".drugs", sqlPath + ".lots"}) {
        std::ifstream in(part, std::ios::binary);
        sql << in.rdbuf();
        std::remove(part.c_str());
    }
    sql << "COMMIT;\n";
    drainAll(file, db);
    finish(db, dbPath);
    finish(sql, sqlPath);
}

// One description whose lots all share one id and hold one box each.
void writeOneId(std::uint64_t lots, const std::string& dbPath) {
    std::ofstream db = openOutput(dbPath);
    layout::Encoder file;
    const layout::Description d = randomDescription("Paracetamol");
    file.text("").count(1).head(d).count(lots);
    for (std::uint64_t i = 0; i < lots; ++i) {
        layout::Lot lot = randomLot(d.name);
        lot.id = "LOT-000001";
        lot.lotSize = 1;
        file.add(lot);
        drainFull(file, db);
    }
    drainAll(file, db);
    finish(db, dbPath);
}

// Answers to the start-up question ("n") and to choice 1, N times, names in
// random order, then choice 11.
void writeEntryAnswers(std::uint64_t descriptions, const std::string& path) {
    std::ofstream out = openOutput(path);
    std::string answers = "n\n";
    for (std::uint64_t i = 0; i < descriptions; ++i) {
        const layout::Description d = randomDescription(randomWord(10));
        answers += "1\n" + d.name + '\n' + d.form + '\n';
        for (const layout::Composition& element : d.composition) {
            answers += element.name + '\n' + std::to_string(element.quantity) + '\n';
        }
        answers += "q\n" + d.indications + '\n' + d.administration[0] + ';' + d.administration[1] +
                   '\n' + d.contraindication[0] + ';' + d.contraindication[1] + '\n' +
                   d.laboratory.name + '\n' + d.laboratory.address + '\n' +
                   std::to_string(d.autorisationNumber) + '\n' + d.firstAutorisation + '\n' +
                   d.renewAutorisation + '\n';
    }
    answers += "11\n";
    out << answers;
    finish(out, path);
}

std::uint64_t number(const char* text) {
    char* end = nullptr;
    const std::uint64_t value = std::strtoull(text, &end, 10);
    if (end == text || *end != '\0') {
        std::cerr << "not a number: " << text << '\n';
        std::exit(2);
    }
    return value;
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    if (args.size() == 5 && args[0] == "catalogue") {
        writeCatalogue(number(argv[2]), number(argv[3]), argv[4], argv[5], false);
    } else if (args.size() == 6 && args[0] == "catalogue" && args[1] == "--accented") {
        writeCatalogue(number(argv[3]), number(argv[4]), argv[5], argv[6], true);
    } else if (args.size() == 3 && args[0] == "one-id") {
        writeOneId(number(argv[2]), argv[3]);
    } else if (args.size() == 3 && args[0] == "entry") {
        writeEntryAnswers(number(argv[2]), argv[3]);
    } else {
        std::cerr << "usage: " << argv[0]
                  << " catalogue [--accented] DESCRIPTIONS LOTS DB_FILE SQL_FILE\n"
                  << "       " << argv[0] << " one-id LOTS DB_FILE\n"
                  << "       " << argv[0] << " entry DESCRIPTIONS ANSWERS_FILE\n";
        return 2;
    }
    return 0;
}
