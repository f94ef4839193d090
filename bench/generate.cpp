// Benchmark data: a database file of N descriptions with M lots each, the
// same lots as an SQL script, and piped answers that enter descriptions
// through the menu. The bytes are written here directly, so the generator
// does not depend on the code it measures; bench/run checks that the program
// loads the file and saves it back byte for byte.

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

struct Lot {
    std::string id;
    std::string manufactured;
    std::string expires;
    std::int32_t boxes;
};

struct Description {
    std::string name;
    std::array<std::string, 2> elements;
    std::array<std::int32_t, 2> quantities;
    std::string form;
    std::string indications;
    std::array<std::string, 2> administration;
    std::array<std::string, 2> contraindication;
    std::string laboratory;
    std::string address;
    std::int32_t autorisation;
    std::string firstAutorisation;
    std::string renewAutorisation;
};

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

Description randomDescription(std::string name) {
    Description d;
    d.name = std::move(name);
    for (std::size_t i = 0; i < 2; ++i) {
        d.elements[i] = randomWord(10);
        d.quantities[i] = static_cast<std::int32_t>(1 + below(1000));
        d.administration[i] = pick(administrations);
        d.contraindication[i] = pick(contraindications);
    }
    d.form = pick(forms);
    d.indications = randomWord(10);
    d.laboratory = laboratories()[below(laboratories().size())];
    d.address = std::to_string(1 + below(200)) + " " + randomWord(8) + " Street, " + randomWord(9);
    d.autorisation = static_cast<std::int32_t>(below(1000000));
    d.firstAutorisation = randomDate(1990, 20);
    d.renewAutorisation = randomDate(2010, 15);
    return d;
}

Lot randomLot() {
    const std::uint64_t year = 2020 + below(6);
    Lot lot;
    // A new string moved in: g++ 12 at -O3 warns falsely on "L" + text.
    lot.id = std::string(1, 'L').append(std::to_string(100000000 + below(900000000)));
    lot.manufactured = date(year, 1 + below(12), 1 + below(28));
    lot.expires = date(year + 1 + below(5), 1 + below(12), 1 + below(28));
    lot.boxes = static_cast<std::int32_t>(1 + below(500));
    return lot;
}

// Ten-byte names, sorted, as the program keeps its catalogue.
std::vector<std::string> sortedNames(std::uint64_t count) {
    std::vector<std::string> names(count);
    std::ranges::generate(names, [] { return randomWord(10); });
    std::ranges::sort(names);
    return names;
}

// The file layout: 64-bit little-endian lengths and counts, 32-bit integers.
class Encoder {
public:
    explicit Encoder(std::ofstream& out) : out(out) {}

    void count(std::uint64_t value) {
        char bytes[8];
        for (int i = 0; i < 8; ++i) {
            bytes[i] = static_cast<char>(value >> (8 * i) & 0xff);
        }
        put(bytes, sizeof bytes);
    }
    void integer(std::int32_t value) {
        const auto bits = static_cast<std::uint32_t>(value);
        char bytes[4];
        for (int i = 0; i < 4; ++i) {
            bytes[i] = static_cast<char>(bits >> (8 * i) & 0xff);
        }
        put(bytes, sizeof bytes);
    }
    void text(std::string_view value) {
        count(value.size());
        put(value.data(), value.size());
    }
    // Buffered in memory: a million small stream writes would dominate.
    void flush() {
        out.write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        buffer.clear();
    }

private:
    void put(const char* data, std::size_t size) {
        buffer.append(data, size);
        if (buffer.size() >= (1 << 20)) {
            flush();
        }
    }

    std::ofstream& out;
    std::string buffer;
};

void encodeDescriptionHead(Encoder& file, const Description& d) {
    file.text(d.name);
    file.count(2);
    for (std::size_t i = 0; i < 2; ++i) {
        file.text(d.elements[i]);
        file.integer(d.quantities[i]);
    }
    file.text(d.form);
    file.text(d.indications);
    file.count(2);
    for (const std::string& item : d.administration) {
        file.text(item);
    }
    file.count(2);
    for (const std::string& item : d.contraindication) {
        file.text(item);
    }
    file.text(d.laboratory);
    file.text(d.address);
    file.integer(d.autorisation);
    file.text(d.firstAutorisation);
    file.text(d.renewAutorisation);
}

void encodeLot(Encoder& file, std::string_view drugName, const Lot& lot) {
    file.text(drugName);
    file.text(lot.id);
    file.text(lot.manufactured);
    file.text(lot.expires);
    file.integer(lot.boxes);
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

// N descriptions with M random lots each, and the lots as SQL.
void writeCatalogue(std::uint64_t descriptions, std::uint64_t lotsEach, const std::string& dbPath,
                    const std::string& sqlPath) {
    std::ofstream db = openOutput(dbPath);
    std::ofstream sql = openOutput(sqlPath);
    Encoder file(db);
    file.text("");
    file.count(descriptions);
    sql << "CREATE TABLE lots(name TEXT, id TEXT, manufacture TEXT, expiration TEXT, "
           "lot_size INTEGER);\nBEGIN;\n";
    std::uint64_t rows = 0;
    for (const std::string& name : sortedNames(descriptions)) {
        encodeDescriptionHead(file, randomDescription(name));
        file.count(lotsEach);
        for (std::uint64_t i = 0; i < lotsEach; ++i) {
            const Lot lot = randomLot();
            encodeLot(file, name, lot);
            sql << (rows % 500 == 0 ? "INSERT INTO lots VALUES\n(" : ",\n(") << '\'' << name
                << "','" << lot.id << "','" << lot.manufactured << "','" << lot.expires << "',"
                << lot.boxes << ')';
            if (++rows % 500 == 0) {
                sql << ";\n";
            }
        }
    }
    if (rows % 500 != 0) {
        sql << ";\n";
    }
    sql << "COMMIT;\n";
    file.flush();
    finish(db, dbPath);
    finish(sql, sqlPath);
}

// One description whose lots all share one id and hold one box each.
void writeOneId(std::uint64_t lots, const std::string& dbPath) {
    std::ofstream db = openOutput(dbPath);
    Encoder file(db);
    const Description d = randomDescription("Paracetamol");
    file.text("");
    file.count(1);
    encodeDescriptionHead(file, d);
    file.count(lots);
    for (std::uint64_t i = 0; i < lots; ++i) {
        Lot lot = randomLot();
        lot.id = "LOT-000001";
        lot.boxes = 1;
        encodeLot(file, d.name, lot);
    }
    file.flush();
    finish(db, dbPath);
}

// Answers to the start-up question ("n") and to choice 1, N times, names in
// random order, then choice 11.
void writeEntryAnswers(std::uint64_t descriptions, const std::string& path) {
    std::ofstream out = openOutput(path);
    std::string answers = "n\n";
    for (std::uint64_t i = 0; i < descriptions; ++i) {
        const Description d = randomDescription(randomWord(10));
        answers += "1\n" + d.name + '\n' + d.form + '\n';
        for (std::size_t e = 0; e < 2; ++e) {
            answers += d.elements[e] + '\n' + std::to_string(d.quantities[e]) + '\n';
        }
        answers += "q\n" + d.indications + '\n' + d.administration[0] + ';' + d.administration[1] +
                   '\n' + d.contraindication[0] + ';' + d.contraindication[1] + '\n' +
                   d.laboratory + '\n' + d.address + '\n' + std::to_string(d.autorisation) + '\n' +
                   d.firstAutorisation + '\n' + d.renewAutorisation + '\n';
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
        writeCatalogue(number(argv[2]), number(argv[3]), argv[4], argv[5]);
    } else if (args.size() == 3 && args[0] == "one-id") {
        writeOneId(number(argv[2]), argv[3]);
    } else if (args.size() == 3 && args[0] == "entry") {
        writeEntryAnswers(number(argv[2]), argv[3]);
    } else {
        std::cerr << "usage: " << argv[0] << " catalogue DESCRIPTIONS LOTS DB_FILE SQL_FILE\n"
                  << "       " << argv[0] << " one-id LOTS DB_FILE\n"
                  << "       " << argv[0] << " entry DESCRIPTIONS ANSWERS_FILE\n";
        return 2;
    }
    return 0;
}
