// Writes a ledger of N lines for bench/run: a year of a busy pharmacy's
// sales, deliveries and saves, chained as the programs chain them, ending
// with the save of an empty catalogue, which it writes beside it.
//   pharmacy_bench_generate_ledger N FOLDER
// Or a catalogue and its ledger made together, for reorder: the file's
// drugs are the ledger's, every sale takes boxes from one of their lots and
// every delivery adds one, and the ledger ends with the save of the file
// written beside it, so that check --ledger finds nothing of the ledger.
//   pharmacy_bench_generate_ledger --descriptions D --lots L --lines N FOLDER
// Named, so that no count can be taken for another: N lines of about 240
// bytes, at most 3,000,000 of them (some 700 MB).
#include "store/catalogue.h"
#include "store/codec.h"
#include "store/ledger.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Writes the ledger's lines, each stamped 31 seconds after the one before,
// from 2026-01-01.
class LedgerLines {
public:
    explicit LedgerLines(const std::string& path) : ledger(path, std::ios::binary) {}
    void write(std::int64_t index, const LedgerEntry& entry) {
        std::tm local{};
        const std::time_t moment = start + index * 31;
        gmtime_r(&moment, &local);
        char time[32];
        std::strftime(time, sizeof time, "%Y-%m-%dT%H:%M:%S+00:00", &local);
        const LedgerStamp stamp{time, index % 3 == 0 ? "ana" : "bob", "pharmacy",
                                1000 + index / 100};
        const std::string line = ledgerLine(prev, stamp, entry);
        prev = sha256Hex(line);
        ledger << line;
    }
    const std::string& last() const { return prev; }
    bool good() const { return static_cast<bool>(ledger); }

private:
    static constexpr std::time_t start = 1767225600; // 2026-01-01
    std::ofstream ledger;
    std::string prev{emptySha256};
};

int emptyCatalogueLedger(std::int64_t lines, const std::string& folder) {
    const std::string database(16, '\0'); // an empty catalogue
    std::ofstream(folder + "/pharmacy.cereal", std::ios::binary) << database;
    LedgerLines ledger(folder + "/pharmacy.ledger");
    ledger.write(0, openedEntry({}));
    // What the entries since the opening add up to, as each save records
    // it: the ledger's own check finds no gap.
    CatalogueTotals stock;
    for (std::int64_t i = 1; i + 2 < lines; ++i) {
        const std::string drug = "Drug " + std::to_string(i % 5000);
        const std::string lot = "LOT-" + std::to_string(i % 20000);
        if (i % 100 == 0) {
            ledger.write(i, saveEntry(ledger.last(), stock, ""));
        } else if (i % 10 == 0) {
            ++stock.lots;
            stock.boxes += 50;
            ledger.write(
                i, LedgerEntry{
                       .operation = "add-lot", .drug = drug, .lot = lot, .boxes = 50, .left = 50});
        } else {
            stock.boxes -= 2;
            ledger.write(i, LedgerEntry{.operation = "sell",
                                        .drug = drug,
                                        .lot = lot,
                                        .boxes = -2,
                                        .left = static_cast<std::int64_t>(i % 48)});
        }
    }
    // The year ends with a run that did not read the file replacing it by
    // an empty catalogue.
    ledger.write(lines - 2, replacedEntry(stock));
    ledger.write(lines - 1, saveEntry(sha256Hex(database), {0, 0, 0}, ""));
    return ledger.good() ? 0 : 1;
}

// Line i of the catalogue's ledger: a save every 100th, a delivery every
// 10th other, a sale otherwise (the first line opens, the last saves).
bool savesAt(std::int64_t i) {
    return i % 100 == 0;
}
bool deliversAt(std::int64_t i) {
    return !savesAt(i) && i % 10 == 0;
}

// "L12": built by appending, as g++ 12 warns of a char and a string added
// (a false -Wrestrict).
std::string idOf(char prefix, std::int64_t number) {
    std::string id(1, prefix);
    id += std::to_string(number);
    return id;
}

std::string dateOf(int year, int month, int day) {
    char text[16];
    std::snprintf(text, sizeof text, "%04d/%02d/%02d", year, month, day);
    return text;
}

int catalogueAndLedger(std::int64_t descriptions, std::int64_t lots, std::int64_t lines,
                       const std::string& folder) {
    std::mt19937_64 bits(20260101);
    const auto below = [&bits](std::int64_t bound) {
        return static_cast<std::int64_t>(bits() % static_cast<std::uint64_t>(bound));
    };
    // Lots that expire from 2026 to 2029, one in 50 with a date that cannot be read.
    const auto expiration = [&] {
        return below(50) == 0
                   ? std::string("unknown")
                   : dateOf(2026 + static_cast<int>(below(4)), 1 + static_cast<int>(below(12)),
                            1 + static_cast<int>(below(28)));
    };
    std::int64_t deliveries = 0;
    for (std::int64_t i = 1; i + 1 < lines; ++i) {
        deliveries += deliversAt(i) ? 1 : 0;
    }
    if (lots < deliveries + descriptions) {
        std::cerr << "pharmacy_bench_generate_ledger: " << lots << " lots are fewer than the "
                  << deliveries << " deliveries and a lot a description\n";
        return 2;
    }
    // The names in name order, as the file keeps them; each drug's lots as
    // the file will hold them, the delivered ones at the end.
    std::vector<std::string> names;
    for (std::int64_t k = 0; k < descriptions; ++k) {
        names.push_back("Drug " + std::to_string(k));
    }
    std::ranges::sort(names);
    std::vector<std::vector<Drug>> stock(static_cast<std::size_t>(descriptions));
    const std::int64_t first = lots - deliveries;
    CatalogueTotals totals{.descriptions = descriptions, .lots = first, .boxes = 0};
    for (std::int64_t k = 0; k < first; ++k) {
        const auto drug = static_cast<std::size_t>(k % descriptions);
        const auto boxes = static_cast<std::int32_t>(1 + below(20));
        stock[drug].emplace_back(names[drug], idOf('L', k), "2025/01/01", expiration(), boxes);
        totals.boxes += boxes;
    }
    LedgerLines ledger(folder + "/pharmacy.ledger");
    ledger.write(0, openedEntry(totals));
    // The drugs sell at different rates, and receive deliveries at the same:
    // each line picks a drug from a skewed draw (the square of a uniform
    // one). A sale takes 1 to 3 boxes from its lots in turn.
    std::vector<std::size_t> nextLot(stock.size());
    for (std::int64_t i = 1; i + 1 < lines; ++i) {
        if (savesAt(i)) {
            ledger.write(i, saveEntry(ledger.last(), totals, ""));
            continue;
        }
        const double uniform = static_cast<double>(below(1 << 20)) / (1 << 20);
        const auto drug =
            static_cast<std::size_t>(uniform * uniform * static_cast<double>(descriptions));
        std::vector<Drug>& drugLots = stock[drug];
        if (deliversAt(i)) {
            const auto boxes = static_cast<std::int32_t>(1 + below(10));
            drugLots.emplace_back(names[drug], idOf('D', i), "2026/01/01", expiration(), boxes);
            ++totals.lots;
            totals.boxes += boxes;
            ledger.write(i, addLotEntry(names[drug], drugLots.back()));
            continue;
        }
        // The first lot from the drug's turn on that holds more than the
        // sale takes: none emptied, so that no lot leaves the file; a drug
        // whose lots are down to their last boxes falls short.
        const auto boxes = static_cast<std::int32_t>(1 + below(3));
        std::size_t place = nextLot[drug]++;
        std::size_t tried = 0;
        for (; tried < drugLots.size() && drugLots[place % drugLots.size()].getLotSize() <= boxes;
             ++tried) {
            ++place;
        }
        if (tried == drugLots.size()) {
            ledger.write(i, shortfallEntry(names[drug], boxes));
            continue;
        }
        Drug& lot = drugLots[place % drugLots.size()];
        const std::int64_t before = lot.getLotSize();
        lot.setLotSize(lot.getLotSize() - boxes);
        totals.boxes -= boxes;
        ledger.write(i, saleEntry(names[drug], {.lot = lot.getId(),
                                                .before = before,
                                                .after = lot.getLotSize(),
                                                .removed = false}));
    }
    std::vector<Drug_description> drugs;
    for (std::size_t k = 0; k < stock.size(); ++k) {
        drugs.emplace_back(Drug_description::Fields{.name = names[k], .form = "tablet"},
                           std::move(stock[k]));
    }
    Catalogue pharmacy;
    pharmacy.assignLoaded("bench", std::move(drugs));
    std::ostringstream bytes;
    writeCatalogue(pharmacy, bytes);
    std::ofstream(folder + "/pharmacy.cereal", std::ios::binary) << bytes.str();
    ledger.write(lines - 1, saveEntry(sha256Hex(bytes.str()), totals, ""));
    return ledger.good() ? 0 : 1;
}

// A count of 1 or more, at most `most`: what the named option says, read whole.
std::int64_t countOf(const std::string& text, std::int64_t most) {
    char* end = nullptr;
    const long long count = std::strtoll(text.c_str(), &end, 10);
    return !text.empty() && *end == '\0' && count >= 1 && count <= most ? count : 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    if (arguments.size() == 2) {
        return emptyCatalogueLedger(std::strtoll(arguments[0].c_str(), nullptr, 10), arguments[1]);
    }
    std::map<std::string, std::int64_t> counts{
        {"--descriptions", 0}, {"--lots", 0}, {"--lines", 0}};
    const std::map<std::string, std::int64_t> most{
        {"--descriptions", 1000000}, {"--lots", 5000000}, {"--lines", 3000000}};
    bool usage = arguments.size() != 7;
    for (std::size_t k = 0; !usage && k + 1 < arguments.size(); k += 2) {
        const auto named = counts.find(arguments[k]);
        usage = named == counts.end() || named->second != 0;
        if (!usage) {
            named->second = countOf(arguments[k + 1], most.at(arguments[k]));
            usage = named->second == 0;
        }
    }
    if (usage || !std::filesystem::is_directory(arguments.back())) {
        std::cerr << "usage: pharmacy_bench_generate_ledger LINES FOLDER\n"
                     "       pharmacy_bench_generate_ledger --descriptions D --lots L --lines N "
                     "FOLDER\n"
                     "(D at most 1,000,000, L at most 5,000,000, N at most 3,000,000; FOLDER a "
                     "folder)\n";
        return 2;
    }
    return catalogueAndLedger(counts["--descriptions"], counts["--lots"], counts["--lines"],
                              arguments.back());
}
