// Writes the seed corpora of the fuzz targets: make_corpus <folder> creates
// <folder>/load (database files) and <folder>/dialogue (scripted sessions).
// Each database file is checked against the loader before it is written, so a
// seed that the loader rejects is caught here rather than in a fuzz run.

#include "samples.h"

#include "store/catalogue.h"
#include "store/codec.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

void write(const fs::path& path, const std::string& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!file.flush()) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

// The loader takes the whole record, leaves the trailing bytes, and the save
// writes the record back unchanged.
void checkDatabase(const samples::DatabaseSeed& seed) {
    const std::size_t record = seed.bytes.size() - seed.trailing;
    Catalogue pharmacy;
    std::ostringstream saved;
    const bool whole = readCatalogue(pharmacy, seed.bytes) == record;
    writeCatalogue(pharmacy, saved);
    if (!whole || saved.str() != seed.bytes.substr(0, record)) {
        throw std::runtime_error("the loader does not take the seed " + seed.name + " back");
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: make_corpus <folder>\n";
        return 2;
    }
    // The catalogue's destructor prints a line; keep the console quiet.
    std::ostringstream discarded;
    struct Restore {
        std::streambuf* saved;
        ~Restore() { std::cout.rdbuf(saved); }
    } restore{std::cout.rdbuf(discarded.rdbuf())};
    try {
        const fs::path root = argv[1];
        fs::create_directories(root / "load");
        fs::create_directories(root / "dialogue");
        for (const samples::DatabaseSeed& seed : samples::databases()) {
            checkDatabase(seed);
            write(root / "load" / seed.name, seed.bytes);
        }
        for (const auto& [name, input] : samples::sessions()) {
            write(root / "dialogue" / name, input);
        }
    } catch (const std::exception& error) {
        std::cerr << error.what() << '\n';
        return 1;
    }
    return 0;
}
