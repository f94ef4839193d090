#include "pharmacy.h"

#include "variables.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <numeric>
#include <utility>

namespace {

constexpr std::string_view descriptionHeader =
    "Drug name \ncompositions \nform -- indications -- drug administration -- contraindications -- "
    "laboratory name -- laboratory address -- autorisation number -- first autorisation -- renew "
    "autorisation";

// An integer in decimal, with a minus sign when negative.
class Decimal {
public:
    explicit Decimal(std::int32_t value)
        : size(static_cast<std::size_t>(
              std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr -
              digits.data())) {}

    std::string_view text() const { return {digits.data(), size}; }
    friend std::ostream& operator<<(std::ostream& out, const Decimal& decimal) {
        return out.write(decimal.digits.data(), static_cast<std::streamsize>(decimal.size));
    }

private:
    std::array<char, 11> digits; // "-2147483648"
    std::size_t size;
};

void writeDescriptionBlock(std::ostream& out, const Drug_description& description) {
    out << description.getName() << '\n';
    for (const tComposition& element : description.getComposition()) {
        out << element.name << " -- " << Decimal(element.quantity) << ' ';
    }
    out << '\n' << description.getForm() << " -- " << description.getIndications() << " -- ";
    for (const std::string& item : description.getDrugAdministration()) {
        out << item << " -- ";
    }
    for (const std::string& item : description.getContraindication()) {
        out << item << " -- ";
    }
    const tLaboratory& laboratory = description.getLaboratory();
    out << laboratory.name << " -- " << laboratory.address << " -- "
        << Decimal(description.getAutorisationNumber()) << " -- "
        << description.getFirstAutorisation() << " -- " << description.getRenewAutorisation()
        << "\n\n";
}

// A date's first fifteen bytes, big-endian and padded with zero bytes, and its
// length capped at 16: keys that differ order their texts as a byte-wise
// comparison does (a shorter text that the other begins with comes first), so
// the texts are read again only for two dates longer than fifteen bytes that
// agree on those bytes.
struct LotSortKey {
    std::uint64_t head;
    std::uint64_t tail;
    const Drug* lot;
};

constexpr std::uint64_t beyondKey = 16;

LotSortKey makeSortKey(const Drug& lot) {
    const std::string& date = lot.getExpirationDate();
    unsigned char bytes[15] = {};
    std::memcpy(bytes, date.data(), std::min<std::size_t>(date.size(), sizeof bytes));
    std::uint64_t head = 0;
    for (int i = 0; i < 8; ++i) {
        head = head << 8 | bytes[i];
    }
    std::uint64_t tail = 0;
    for (int i = 8; i < 15; ++i) {
        tail = tail << 8 | bytes[i];
    }
    tail = tail << 8 | std::min<std::uint64_t>(date.size(), beyondKey);
    return {head, tail, &lot};
}

constexpr int keyBytes = 16;

unsigned keyByte(const LotSortKey& key, int digit) {
    const std::uint64_t word = digit < 8 ? key.tail : key.head;
    return static_cast<unsigned>(word >> (8 * (digit % 8))) & 0xffU;
}

// Orders the keys by date and keeps equal dates in the order they came in: a
// least-significant-byte radix sort, which is stable and linear, and skips the
// bytes that every key shares (the slashes of yyyy/mm/dd, the padding).
void sortByExpirationDate(std::vector<LotSortKey>& keys) {
    std::vector<std::array<std::size_t, 256>> counts(keyBytes);
    for (const LotSortKey& key : keys) {
        for (int digit = 0; digit < keyBytes; ++digit) {
            ++counts[static_cast<std::size_t>(digit)][keyByte(key, digit)];
        }
    }
    std::vector<LotSortKey> sorted;
    for (int digit = 0; digit < keyBytes; ++digit) {
        auto& places = counts[static_cast<std::size_t>(digit)];
        if (std::ranges::find(places, keys.size()) != places.end()) {
            continue;
        }
        std::exclusive_scan(places.begin(), places.end(), places.begin(), std::size_t{0});
        sorted.resize(keys.size());
        for (const LotSortKey& key : keys) {
            sorted[places[keyByte(key, digit)]++] = key;
        }
        keys.swap(sorted);
    }
    // Dates that agree on the whole key and run past it: order them by their
    // full texts, keeping equal texts in order.
    for (auto first = keys.begin(); first != keys.end();) {
        const auto last = std::find_if(first, keys.end(), [first](const LotSortKey& key) {
            return key.head != first->head || key.tail != first->tail;
        });
        if ((first->tail & 0xffU) == beyondKey && last - first > 1) {
            std::stable_sort(first, last, [](const LotSortKey& a, const LotSortKey& b) {
                return a.lot->getExpirationDate() < b.lot->getExpirationDate();
            });
        }
        first = last;
    }
}

// Collects output lines in a block of its own and hands each full block to
// the stream in one write: a million lines through operator<< cost a second.
class LineBuffer {
public:
    explicit LineBuffer(std::ostream& out) : out(out) {}
    LineBuffer(const LineBuffer&) = delete;
    LineBuffer& operator=(const LineBuffer&) = delete;
    ~LineBuffer() { drain(); }

    void put(std::string_view text) {
        if (text.size() > sizeof block - used) {
            drain();
            if (text.size() > sizeof block) {
                out.write(text.data(), static_cast<std::streamsize>(text.size()));
                return;
            }
        }
        std::memcpy(block + used, text.data(), text.size());
        used += text.size();
    }
    void put(std::int32_t value) { put(Decimal(value).text()); }
    void drain() {
        out.write(block, static_cast<std::streamsize>(used));
        used = 0;
    }

private:
    std::ostream& out;
    std::size_t used = 0;
    char block[1 << 16];
};

// Holds what it is given until the process ends: its destructor destroys nothing.
union Unreleased {
    std::vector<std::vector<Drug_description>> catalogues;
    Unreleased() : catalogues() {}
    ~Unreleased() {}
};

} // namespace

Pharmacy::~Pharmacy() {
    printLine("Closing application");
}

std::string outOfStockReportPath(const std::tm& localTime) {
    return "out_of_stock/" + std::to_string(localTime.tm_min) + "m" +
           std::to_string(localTime.tm_hour) + "h" + std::to_string(localTime.tm_mday) + "d" +
           std::to_string(localTime.tm_mon) + "m" + std::to_string(localTime.tm_year) + "y.txt";
}

Drug_description* Pharmacy::findByName(const std::string& drugName) {
    return const_cast<Drug_description*>(std::as_const(*this).findByName(drugName));
}

const Drug_description* Pharmacy::findByName(const std::string& drugName) const {
    const auto found = std::ranges::find(drugs, drugName, &Drug_description::getName);
    return found == drugs.end() ? nullptr : &*found;
}

void Pharmacy::insertDescription(Drug_description description) {
    const std::string& newName = description.getName();
    const auto place =
        namesSorted ? std::ranges::upper_bound(drugs, newName, {}, &Drug_description::getName)
                    : std::ranges::find_if(drugs, [&newName](const Drug_description& existing) {
                          return existing.getName() > newName;
                      });
    drugs.insert(place, std::move(description));
}

void Pharmacy::leaveCatalogueToExit() {
    static Unreleased kept;
    kept.catalogues.push_back(std::move(drugs));
    drugs.clear();
}

void Pharmacy::setDrugDescription() {
    Drug_description description;
    description.setName();
    description.setForm();
    description.setComposition();
    description.setIndications();
    description.setDrugAdministration();
    description.setContraindication();
    description.setLaboratory();
    description.setAutorisationNumber();
    description.setFirstAutorisation();
    description.setRenewAutorisation();
    insertDescription(std::move(description));
}

void Pharmacy::addNewDrugLot() {
    printLine("Please enter the drug name");
    std::string drugName;
    readAnswerLine(drugName);
    Drug_description* description = findByName(drugName);
    if (description == nullptr) {
        printLine("This Drug has never set before, please set it before");
        return;
    }
    description->addDrugLot(Drug(description->getName()));
}

void Pharmacy::removeDrug() {
    printLine("Please enter a drug name");
    std::string drugName;
    readAnswerLine(drugName);
    std::erase_if(drugs, [&drugName](const Drug_description& description) {
        return description.getName() == drugName;
    });
}

void Pharmacy::removeDrugLot() {
    printLine("Please enter drug name");
    std::string drugName;
    readAnswerLine(drugName);
    printLine("Please enter id lot");
    std::string lotId;
    readAnswerLine(lotId);
    Drug_description* description = findByName(drugName);
    if (description == nullptr) {
        printLine("This drug doesn't exit");
        return;
    }
    description->removeDrugLot(std::move(lotId));
}

void Pharmacy::sellDrug() {
    printLine("Please enter a drug name");
    std::string drugName;
    readAnswerLine(drugName);
    printLine("How many boxes do you want to sell, shoudl be an integer");
    std::int32_t boxes = readIntegerAnswer();
    Drug_description* description = findByName(drugName);
    if (description == nullptr) {
        printLine("This drug name has never been set up");
        return;
    }
    description->sellDrug(boxes);
}

void Pharmacy::getDrugs() const {
    std::ostream& out = std::cout;
    out << descriptionHeader << "\n\n\n";
    for (const Drug_description& description : drugs) {
        writeDescriptionBlock(out, description);
    }
    out.flush();
}

void Pharmacy::getDrugLots() const {
    std::vector<LotSortKey> keys;
    keys.reserve(std::transform_reduce(
        drugs.begin(), drugs.end(), std::size_t{0}, std::plus<>{},
        [](const Drug_description& description) { return description.getLots().size(); }));
    for (const Drug_description& description : drugs) {
        for (const Drug& lot : description.getLots()) {
            keys.push_back(makeSortKey(lot));
        }
    }
    sortByExpirationDate(keys);

    std::ostream& out = std::cout;
    {
        LineBuffer lines(out);
        lines.put("Drug name -- expiration date -- manufacture date -- lot size -- id\n \n\n");
        // The lots are visited out of memory order: fetch each one's cache
        // lines well ahead of printing it.
        constexpr std::size_t ahead = 32;
        for (std::size_t i = 0; i < keys.size(); ++i) {
            if (i + ahead < keys.size()) {
                const char* next = reinterpret_cast<const char*>(keys[i + ahead].lot);
                for (std::size_t offset = 0; offset < sizeof(Drug); offset += 64) {
                    __builtin_prefetch(next + offset);
                }
            }
            const Drug& lot = *keys[i].lot;
            lines.put(lot.getName());
            lines.put(" -- ");
            lines.put(lot.getExpirationDate());
            lines.put(" -- ");
            lines.put(lot.getManufactureDate());
            lines.put(" -- ");
            lines.put(lot.getLotSize());
            lines.put(" -- ");
            lines.put(lot.getId());
            lines.put("\n");
        }
    }
    out.flush();
}

void Pharmacy::getSpecificDrugLots() const {
    printLine("Please enter the drug name");
    std::string drugName;
    readAnswerLine(drugName);
    const Drug_description* description = findByName(drugName);
    if (description == nullptr) {
        printLine("This drug name does not exist");
        return;
    }
    std::ostream& out = std::cout;
    out << "Id -- expiration date -- manufacture date -- lot size\n";
    for (const Drug& lot : description->getLots()) {
        out << lot.getId() << " -- " << lot.getExpirationDate() << " -- "
            << lot.getManufactureDate() << " -- " << Decimal(lot.getLotSize()) << '\n';
    }
    out.flush();
}

void Pharmacy::getLaboratoryDrug() const {
    printLine("Please enter laboratory name");
    std::string laboratoryName;
    readAnswerLine(laboratoryName);
    std::ostream& out = std::cout;
    out << descriptionHeader << '\n';
    for (const Drug_description& description : drugs) {
        if (description.getLaboratory().name == laboratoryName) {
            writeDescriptionBlock(out, description);
        }
    }
    out.flush();
}

void Pharmacy::saveStock() const {
    const std::time_t now = std::time(nullptr);
    std::tm localTime{};
    localtime_r(&now, &localTime);
    const std::string path = outOfStockReportPath(localTime);

    errno = 0;
    std::ofstream report(path, std::ios::out | std::ios::trunc);
    if (report.is_open()) {
        report << "Drug list without units :\n";
        for (const Drug_description& description : drugs) {
            if (description.getLots().empty()) {
                report << description.getName() << '\n';
            }
        }
        report.close();
    }
    if (report.fail()) {
        const int reason = errno != 0 ? errno : EIO;
        printLine("Out of stock file could not be written: " + path + " (" + std::strerror(reason) +
                  ")");
        return;
    }
    printLine("Out of stock file has been set up");
}
