// Writes a ledger of N lines for bench/run: a year of a busy pharmacy's
// sales, deliveries and saves, chained as the programs chain them, ending
// with the save of an empty catalogue, which it writes beside it.
//   pharmacy_bench_generate_ledger N FOLDER
#include "store/ledger.h"

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: pharmacy_bench_generate_ledger LINES FOLDER\n";
        return 2;
    }
    const std::int64_t lines = std::strtoll(argv[1], nullptr, 10);
    const std::string folder = argv[2];
    const std::string database(16, '\0'); // an empty catalogue
    std::ofstream(folder + "/pharmacy.cereal", std::ios::binary) << database;
    std::ofstream ledger(folder + "/pharmacy.ledger", std::ios::binary);
    std::string prev(emptySha256);
    const std::time_t start = 1767225600; // 2026-01-01
    const auto write = [&](std::int64_t index, const LedgerEntry& entry) {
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
    };
    write(0, openedEntry({}));
    // What the entries since the opening add up to, as each save records
    // it: the ledger's own check finds no gap.
    CatalogueTotals stock;
    for (std::int64_t i = 1; i + 2 < lines; ++i) {
        const std::string drug = "Drug " + std::to_string(i % 5000);
        const std::string lot = "LOT-" + std::to_string(i % 20000);
        if (i % 100 == 0) {
            write(i, saveEntry(prev, stock, ""));
        } else if (i % 10 == 0) {
            ++stock.lots;
            stock.boxes += 50;
            write(i,
                  LedgerEntry{
                      .operation = "add-lot", .drug = drug, .lot = lot, .boxes = 50, .left = 50});
        } else {
            stock.boxes -= 2;
            write(i, LedgerEntry{.operation = "sell",
                                 .drug = drug,
                                 .lot = lot,
                                 .boxes = -2,
                                 .left = static_cast<std::int64_t>(i % 48)});
        }
    }
    // The year ends with a run that did not read the file replacing it by
    // an empty catalogue.
    write(lines - 2, replacedEntry(stock));
    write(lines - 1, saveEntry(sha256Hex(database), {0, 0, 0}, ""));
    return ledger ? 0 : 1;
}
