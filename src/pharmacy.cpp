#include "pharmacy.h"

#include "variables.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <iostream>
#include <limits>
#include <numeric>
#include <sys/stat.h>
#include <unistd.h>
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

// A date's first fifteen bytes, padded with zero bytes, and then its length
// capped at sixteen: keys that differ order their dates as a byte-wise
// comparison does (a shorter date that the other begins with comes first).
// Only dates of sixteen bytes or more that agree on their first fifteen share
// a key; they are ordered by their whole texts afterwards.
constexpr std::size_t keyDateBytes = 15;
constexpr std::size_t keyBytes = keyDateBytes + 1;
constexpr std::size_t lengthOfLongDates = keyDateBytes + 1;

using DateKey = std::array<unsigned char, keyBytes>;

DateKey dateKey(const std::string& date) {
    DateKey key{};
    std::copy_n(date.begin(), std::min(date.size(), keyDateBytes), key.begin());
    key[keyDateBytes] = static_cast<unsigned char>(std::min(date.size(), lengthOfLongDates));
    return key;
}

// One stable counting sort of the lots: the key positions it orders by, each
// with its weight in a lot's bucket number (the least significant weighs 1).
struct SortPass {
    std::vector<std::pair<std::size_t, std::uint32_t>> positions;
    std::uint32_t buckets = 1;
};

// At most this many buckets a pass: their counts stay in the processor's
// second-level cache, and a bucket number fits in 16 bits.
constexpr std::uint32_t largestPass = 1 << 16;

// The byte values met at each key position, numbered densely in byte order,
// so that one pass covers every position whose values multiply to at most
// `largestPass` buckets: the digits of yyyy/mm/dd over twenty years take one
// pass (2 x 10 x 2 x 10 x 4 x 10 = 16,000 buckets), the slashes none.
class DenseDigits {
public:
    explicit DenseDigits(const std::vector<DateKey>& keys) {
        if (keys.empty()) {
            return;
        }
        // Most positions hold one value in every key (the slashes, the
        // padding): they are found first, in a loop that vectorises.
        const DateKey& first = keys.front();
        DateKey differs{};
        for (const DateKey& key : keys) {
            for (std::size_t position = 0; position < keyBytes; ++position) {
                differs[position] |= static_cast<unsigned char>(key[position] ^ first[position]);
            }
        }
        std::vector<std::size_t> varying;
        std::array<std::array<bool, 256>, keyBytes> seen{};
        for (std::size_t position = 0; position < keyBytes; ++position) {
            seen[position][first[position]] = true;
            if (differs[position] != 0) {
                varying.push_back(position);
            }
        }
        for (const DateKey& key : keys) {
            for (const std::size_t position : varying) {
                seen[position][key[position]] = true;
            }
        }
        for (std::size_t position = 0; position < keyBytes; ++position) {
            std::uint16_t next = 0;
            for (std::size_t value = 0; value < 256; ++value) {
                number[position][value] = next;
                next = static_cast<std::uint16_t>(next + seen[position][value]);
            }
            distinct[position] = next;
        }
    }

    // The passes of a least-significant-first radix sort, in the order they run.
    std::vector<SortPass> passes() const {
        std::vector<SortPass> result;
        SortPass pass;
        for (std::size_t position = keyBytes; position-- > 0;) {
            const std::uint32_t values = distinct[position];
            if (values < 2) {
                continue;
            }
            if (pass.buckets * values > largestPass) {
                result.push_back(std::move(pass));
                pass = {};
            }
            pass.positions.emplace_back(position, pass.buckets);
            pass.buckets *= values;
        }
        if (pass.buckets > 1) {
            result.push_back(std::move(pass));
        }
        return result;
    }

    std::uint16_t bucket(const DateKey& key, const SortPass& pass) const {
        std::uint32_t sum = 0;
        for (const auto& [position, weight] : pass.positions) {
            sum += number[position][key[position]] * weight;
        }
        return static_cast<std::uint16_t>(sum);
    }

private:
    std::array<std::array<std::uint16_t, 256>, keyBytes> number{};
    std::array<std::uint32_t, keyBytes> distinct{};
};

template <class Visit> void forEachLot(const std::vector<Drug_description>& drugs, Visit visit) {
    for (const Drug_description& description : drugs) {
        for (const Drug& lot : description.getLots()) {
            visit(lot);
        }
    }
}

// A pass's bucket number of every lot, in catalogue order, and where each
// bucket's first lot goes.
struct PassBuckets {
    std::vector<std::uint16_t> ofLot;
    std::vector<std::size_t> firstPlace;
};

// Runs the passes: every pass but the last orders lot numbers, the last places
// the lots. With one pass, the lots are placed straight from the catalogue.
template <class Index>
std::vector<const Drug*> runPasses(const std::vector<Drug_description>& drugs, std::size_t count,
                                   std::vector<PassBuckets>& passes) {
    std::vector<const Drug*> sorted(count);
    if (passes.size() == 1) {
        std::size_t lot = 0;
        forEachLot(drugs, [&](const Drug& each) {
            sorted[passes[0].firstPlace[passes[0].ofLot[lot++]]++] = &each;
        });
        return sorted;
    }
    std::vector<const Drug*> lots;
    lots.reserve(count);
    forEachLot(drugs, [&lots](const Drug& each) { lots.push_back(&each); });
    std::vector<Index> order(count);
    std::iota(order.begin(), order.end(), Index{0});
    std::vector<Index> next(count);
    for (std::size_t pass = 0; pass + 1 < passes.size(); ++pass) {
        PassBuckets& buckets = passes[pass];
        for (const Index lot : order) {
            next[buckets.firstPlace[buckets.ofLot[lot]]++] = lot;
        }
        order.swap(next);
    }
    PassBuckets& buckets = passes.back();
    for (const Index lot : order) {
        sorted[buckets.firstPlace[buckets.ofLot[lot]]++] = lots[lot];
    }
    return sorted;
}

// Dates of sixteen bytes or more that agree on their first fifteen share a
// key and lie side by side: orders each such run by the whole texts, keeping
// equal texts in order.
void orderLongDates(std::vector<const Drug*>& sorted) {
    const auto sameKey = [](const Drug* a, const Drug* b) {
        const std::string_view first = a->getExpirationDate();
        const std::string_view second = b->getExpirationDate();
        return first.size() >= lengthOfLongDates && second.size() >= lengthOfLongDates &&
               first.substr(0, keyDateBytes) == second.substr(0, keyDateBytes);
    };
    for (auto first = sorted.begin(); first != sorted.end();) {
        const auto last = std::adjacent_find(first, sorted.end(), std::not_fn(sameKey));
        const auto end = last == sorted.end() ? last : last + 1;
        if (end - first > 1) {
            std::stable_sort(first, end, [](const Drug* a, const Drug* b) {
                return a->getExpirationDate() < b->getExpirationDate();
            });
        }
        first = end;
    }
}

// Every lot of the catalogue, ordered by expiration date, with equal dates in
// catalogue order: a least-significant-first radix sort, stable and linear,
// of the dense digits of the dates' keys. The dates are read once, into the
// keys; the lots are then placed by their address in the catalogue. New
// memory costs more than the work: the sort takes 18 bytes a lot, and the
// sorted list reuses the keys' place.
std::vector<const Drug*> lotsByExpirationDate(const std::vector<Drug_description>& drugs) {
    std::vector<DateKey> keys;
    keys.reserve(std::transform_reduce(
        drugs.begin(), drugs.end(), std::size_t{0}, std::plus<>{},
        [](const Drug_description& description) { return description.getLots().size(); }));
    bool longDates = false;
    forEachLot(drugs, [&](const Drug& lot) {
        const std::string& date = lot.getExpirationDate();
        keys.push_back(dateKey(date));
        longDates = longDates || date.size() >= lengthOfLongDates;
    });
    const std::size_t count = keys.size();
    const DenseDigits digits(keys);
    const std::vector<SortPass> passes = digits.passes();
    std::vector<PassBuckets> buckets(passes.size());
    for (std::size_t pass = 0; pass < passes.size(); ++pass) {
        PassBuckets& each = buckets[pass];
        each.ofLot.resize(count);
        each.firstPlace.resize(passes[pass].buckets);
        std::ranges::transform(keys, each.ofLot.begin(), [&](const DateKey& key) {
            const std::uint16_t bucket = digits.bucket(key, passes[pass]);
            ++each.firstPlace[bucket];
            return bucket;
        });
        std::exclusive_scan(each.firstPlace.begin(), each.firstPlace.end(), each.firstPlace.begin(),
                            std::size_t{0});
    }
    keys = {};
    std::vector<const Drug*> sorted;
    if (passes.empty()) {
        sorted.reserve(count);
        forEachLot(drugs, [&sorted](const Drug& lot) { sorted.push_back(&lot); });
    } else if (count <= std::numeric_limits<std::uint32_t>::max()) {
        sorted = runPasses<std::uint32_t>(drugs, count, buckets);
    } else {
        sorted = runPasses<std::size_t>(drugs, count, buckets);
    }
    if (longDates) {
        orderLongDates(sorted);
    }
    return sorted;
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
        append(text);
    }
    // Several texts in a row, with one look for room when they fit.
    template <class... Texts>
    requires(sizeof...(Texts) > 1) void put(const Texts&... texts) {
        if ((std::string_view(texts).size() + ...) > sizeof block - used) {
            (put(std::string_view(texts)), ...);
            return;
        }
        (append(std::string_view(texts)), ...);
    }
    void drain() {
        out.write(block, static_cast<std::streamsize>(used));
        used = 0;
    }

private:
    void append(std::string_view text) {
        std::memcpy(block + used, text.data(), text.size());
        used += text.size();
    }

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

namespace {
// The description an operation found by name, or null once the user has been
// told `missing`.
template <class Description>
Description* toldIfMissing(Description* found, std::string_view missing) {
    if (found == nullptr) {
        printLine(missing);
    }
    return found;
}
} // namespace

void Pharmacy::addNewDrugLot() {
    std::string drugName;
    askAnswerLine("Please enter the drug name", drugName);
    if (Drug_description* description = toldIfMissing(
            findByName(drugName), "This Drug has never set before, please set it before")) {
        description->addDrugLot(Drug(description->getName()));
    }
}

void Pharmacy::removeDrug() {
    std::string drugName;
    askAnswerLine("Please enter a drug name", drugName);
    std::erase_if(drugs, [&drugName](const Drug_description& description) {
        return description.getName() == drugName;
    });
}

void Pharmacy::removeDrugLot() {
    std::string drugName;
    askAnswerLine("Please enter drug name", drugName);
    std::string lotId;
    askAnswerLine("Please enter id lot", lotId);
    if (Drug_description* description =
            toldIfMissing(findByName(drugName), "This drug doesn't exit")) {
        description->removeDrugLot(std::move(lotId));
    }
}

void Pharmacy::sellDrug() {
    std::string drugName;
    askAnswerLine("Please enter a drug name", drugName);
    std::int32_t boxes =
        askIntegerAnswer("How many boxes do you want to sell, shoudl be an integer");
    if (Drug_description* description =
            toldIfMissing(findByName(drugName), "This drug name has never been set up")) {
        description->sellDrug(boxes);
    }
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
    const std::vector<const Drug*> sorted = lotsByExpirationDate(drugs);

    std::ostream& out = std::cout;
    {
        LineBuffer lines(out);
        lines.put("Drug name -- expiration date -- manufacture date -- lot size -- id\n \n\n");
        // The lots are visited out of memory order: fetch each one's cache
        // lines a few lots ahead of printing it.
        constexpr std::size_t ahead = 8;
        for (std::size_t i = 0; i < sorted.size(); ++i) {
            if (i + ahead < sorted.size()) {
                const char* next = reinterpret_cast<const char*>(sorted[i + ahead]);
                for (std::size_t offset = 0; offset < sizeof(Drug); offset += 64) {
                    __builtin_prefetch(next + offset);
                }
            }
            const Drug& lot = *sorted[i];
            lines.put(lot.getName(), " -- ", lot.getExpirationDate(), " -- ",
                      lot.getManufactureDate(), " -- ", Decimal(lot.getLotSize()).text(), " -- ",
                      lot.getId(), "\n");
        }
    }
    out.flush();
}

void Pharmacy::getSpecificDrugLots() const {
    std::string drugName;
    askAnswerLine("Please enter the drug name", drugName);
    const Drug_description* description =
        toldIfMissing(findByName(drugName), "This drug name does not exist");
    if (description == nullptr) {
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
    std::string laboratoryName;
    askAnswerLine("Please enter laboratory name", laboratoryName);
    std::ostream& out = std::cout;
    out << descriptionHeader << '\n';
    for (const Drug_description& description : drugs) {
        if (description.getLaboratory().name == laboratoryName) {
            writeDescriptionBlock(out, description);
        }
    }
    out.flush();
}

namespace {

constexpr std::string_view notRegularFile = "Not a regular file";

// The report file as opened: whether this run created or emptied it, so that
// a failed write may remove it, or why it could not be opened.
struct ReportOpening {
    int descriptor = -1;
    bool ours = false;
    std::string failure;
};

// Why `path` could not be opened. Opening a FIFO without a reader or a socket
// for writing, without blocking, fails with ENXIO, which says little.
std::string openFailure(const std::string& path, int error) {
    struct stat status {};
    if (error == ENXIO && ::lstat(path.c_str(), &status) == 0 &&
        (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode))) {
        return std::string(notRegularFile);
    }
    return std::strerror(error);
}

// Creates the report, or opens the file of that name without following a
// symbolic link in its place and without blocking on a FIFO. Only a regular
// file is emptied; a character device is written through; anything else is
// refused.
ReportOpening openReport(const std::string& path) {
    constexpr int flags = O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    ReportOpening report;
    // A file removed between the two opens is looked for again, a few times.
    for (int attempt = 0; attempt < 3; ++attempt) {
        report.descriptor = ::open(path.c_str(), flags | O_CREAT | O_EXCL, 0666);
        report.ours = report.descriptor >= 0;
        if (report.descriptor < 0 && errno == EEXIST) {
            report.descriptor = ::open(path.c_str(), flags);
        }
        if (report.descriptor >= 0 || errno != ENOENT) {
            break;
        }
    }
    if (report.descriptor < 0) {
        report.failure = openFailure(path, errno);
        return report;
    }
    struct stat status {};
    if (::fstat(report.descriptor, &status) != 0) {
        report.failure = std::strerror(errno);
    } else if (S_ISREG(status.st_mode)) {
        if (!report.ours) {
            report.ours = true;
            if (::ftruncate(report.descriptor, 0) != 0) {
                report.failure = std::strerror(errno);
            }
        }
    } else if (!S_ISCHR(status.st_mode)) {
        report.failure = notRegularFile;
    }
    // Once it is known to be a file or a device, writes may wait.
    const int statusFlags = ::fcntl(report.descriptor, F_GETFL);
    if (report.failure.empty() &&
        (statusFlags < 0 || ::fcntl(report.descriptor, F_SETFL, statusFlags & ~O_NONBLOCK) != 0)) {
        report.failure = std::strerror(errno);
    }
    if (!report.failure.empty()) {
        ::close(report.descriptor);
        report.descriptor = -1;
    }
    return report;
}

// Writes all of `bytes`; false, with errno set, when a write fails.
bool writeAll(int descriptor, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(descriptor, bytes.data(), bytes.size());
        if (written == 0) {
            errno = EIO; // a device that takes nothing would be asked for ever
        }
        if (written <= 0 && errno != EINTR) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(std::max<ssize_t>(written, 0)));
    }
    return true;
}

// Removes the report at `path` after a failed write, if the name still leads
// to the file that was written.
void removeReport(const std::string& path, const struct stat& written) {
    struct stat named {};
    if (::lstat(path.c_str(), &named) == 0 && written.st_dev == named.st_dev &&
        written.st_ino == named.st_ino) {
        ::unlink(path.c_str());
    }
}

// Writes the report's content to `path`; the reason when that failed.
std::string writeReport(const std::string& path, std::string_view content) {
    ReportOpening report = openReport(path);
    if (report.descriptor < 0) {
        return report.failure;
    }
    struct stat written {};
    const bool known = ::fstat(report.descriptor, &written) == 0;
    bool complete = writeAll(report.descriptor, content);
    int error = errno;
    if (::close(report.descriptor) != 0 && complete && errno != EINTR) {
        complete = false;
        error = errno;
    }
    if (complete) {
        return {};
    }
    // A file this run created or emptied holds nothing the user had: no
    // partial report is left behind.
    if (report.ours && known) {
        removeReport(path, written);
    }
    return std::strerror(error);
}

} // namespace

void Pharmacy::saveStock() const {
    const std::time_t now = std::time(nullptr);
    std::tm localTime{};
    localtime_r(&now, &localTime);
    const std::string path = outOfStockReportPath(localTime);

    std::string content = "Drug list without units :\n";
    for (const Drug_description& description : drugs) {
        if (description.getLots().empty()) {
            content += description.getName();
            content += '\n';
        }
    }
    const std::string failure = writeReport(path, content);
    if (!failure.empty()) {
        printLine("Out of stock file could not be written: " + path + " (" + failure + ")");
        return;
    }
    printLine("Out of stock file has been set up");
}
