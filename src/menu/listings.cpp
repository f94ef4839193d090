// The four listings of the catalogue (choices 0, 2, 3 and 4).

#include "base/decimal.h"
#include "base/format_in_order.h"
#include "base/text_appender.h"
#include "console_readings.h"
#include "name_suggestions.h"
#include "pharmacy.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <functional>
#include <iostream>
#include <limits>
#include <numeric>
#include <utility>

namespace {

constexpr std::string_view descriptionHeader =
    "Drug name \ncompositions \nform -- indications -- drug administration -- contraindications -- "
    "laboratory name -- laboratory address -- autorisation number -- first autorisation -- renew "
    "autorisation";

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
std::vector<const Drug*> lotsByExpirationDate(const std::vector<Drug_description>& drugs,
                                              std::size_t lotCount) {
    std::vector<DateKey> keys;
    keys.reserve(lotCount);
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

// The sorted lots of one block of the listing's lines: blocks of about half
// a MiB, formatted on up to three other threads while the blocks before them
// are written.
constexpr std::size_t lotsABlock = 8192;

} // namespace

void Pharmacy::getDrugs() const {
    std::ostream& out = std::cout;
    out << descriptionHeader << "\n\n\n";
    for (const Drug_description& description : held.getCatalogue()) {
        writeDescriptionBlock(out, description);
    }
    out.flush();
}

void Pharmacy::getDrugLots() const {
    const std::vector<const Drug*> sorted =
        lotsByExpirationDate(held.getCatalogue(), held.lotCount());

    std::ostream& out = std::cout;
    out << "Drug name -- expiration date -- manufacture date -- lot size -- id\n \n\n";
    const auto format = [&sorted](std::size_t block, std::string& text) {
        const std::size_t first = block * lotsABlock;
        const std::size_t end = std::min(sorted.size(), first + lotsABlock);
        TextAppender lines(text, (end - first) * 64);
        // The lots are visited out of memory order: fetch each one's cache
        // lines a few lots ahead of printing it.
        constexpr std::size_t ahead = 8;
        for (std::size_t i = first; i < end; ++i) {
            if (i + ahead < end) {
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
    };
    const std::size_t blocks = (sorted.size() + lotsABlock - 1) / lotsABlock;
    formatInOrder(blocks, blocks > 1 ? formattingThreads(threadsAheadOfTheWriter) : 0, format,
                  [&](std::string_view text) {
                      out.write(text.data(), static_cast<std::streamsize>(text.size()));
                  });
    out.flush();
}

void Pharmacy::getSpecificDrugLots() const {
    std::string drugName;
    askAnswerLine("Please enter the drug name", drugName, drugNamesOf(held));
    const Drug_description* description =
        toldIfMissing(held.findDescription(drugName), "This drug name does not exist");
    if (description == nullptr) {
        tellSuggestionsAtTerminal(drugName, held);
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
    askAnswerLine("Please enter laboratory name", laboratoryName, laboratoryNamesOf(held));
    std::ostream& out = std::cout;
    out << descriptionHeader << '\n';
    for (const Drug_description& description : held.getCatalogue()) {
        if (description.getLaboratory().name == laboratoryName) {
            writeDescriptionBlock(out, description);
        }
    }
    out.flush();
}
