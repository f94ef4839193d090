// The codec in memory: the layout's worked examples, every field and order
// through a round trip, the write error of an output that fails, and cereal's
// own archives as the judge of the layout. (The reads of cut and damaged
// bytes and the visitor's pass: codec_read_test.cpp.)
#include "store/catalogue.h"
#include "store/codec.h"

#include "catalogue_layout.h"
#include "expect_error.h"
#include "file_layout.h"

#include <cereal/archives/binary.hpp>
#include <cereal/types/string.hpp>
#include <cereal/types/vector.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <sstream>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

using namespace std::string_literals;

// cereal's plain archives read and write the layout's records through these,
// so that the library itself can judge the bytes.
namespace layout {
template <class A> void serialize(A& a, Composition& c) {
    a(c.name, c.quantity);
}
template <class A> void serialize(A& a, Laboratory& l) {
    a(l.name, l.address);
}
template <class A> void serialize(A& a, Lot& l) {
    a(l.name, l.id, l.manufactureDate, l.expirationDate, l.lotSize);
}
template <class A> void serialize(A& a, Description& d) {
    a(d.name, d.composition, d.form, d.indications, d.administration, d.contraindication,
      d.laboratory, d.autorisationNumber, d.firstAutorisation, d.renewAutorisation, d.lots);
}
template <class A> void serialize(A& a, Catalogue& c) {
    a(c.label, c.drugs);
}
} // namespace layout

namespace {

using layout::catalogueOf;
using layout::encode;
using layout::Encoder;
using layout::richCatalogue;
using layout::smallCatalogue;

std::string fromHex(std::string_view hex) {
    std::string bytes;
    std::istringstream in{std::string(hex)};
    unsigned value = 0;
    while (in >> std::hex >> value) {
        bytes.push_back(static_cast<char>(value));
    }
    return bytes;
}

template <class T> std::string cerealBytes(T& record) {
    std::ostringstream out;
    {
        cereal::BinaryOutputArchive archive(out);
        archive(record);
    }
    return out.str();
}

std::string written(const Catalogue& pharmacy) {
    std::ostringstream out;
    writeCatalogue(pharmacy, out);
    return out.str();
}

class CodecTest : public ::testing::Test {};

// ---- Worked examples ----------------------------------------------------

TEST_F(CodecTest, CompositionWorkedExampleIsFifteenBytes) {
    tComposition element("abc", 5);
    const std::string expected = fromHex("03 00 00 00 00 00 00 00 61 62 63 05 00 00 00");
    ASSERT_EQ(expected.size(), 15U);
    EXPECT_EQ(cerealBytes(element), expected);

    std::istringstream in(expected);
    cereal::BinaryInputArchive archive(in);
    tComposition back;
    archive(back);
    EXPECT_EQ(back, element);
}

TEST_F(CodecTest, DrugWorkedExampleIsFiftyNineBytesWithItsIntegerEncodings) {
    const std::string texts = fromHex("01 00 00 00 00 00 00 00 41"
                                      " 02 00 00 00 00 00 00 00 4C 31"
                                      " 0A 00 00 00 00 00 00 00 32 30 32 30 2F 30 31 2F 30 31"
                                      " 0A 00 00 00 00 00 00 00 32 30 32 32 2F 30 31 2F 30 31");
    const struct {
        std::int32_t lotSize;
        const char* tail;
    } cases[] = {{10, "0A 00 00 00"}, {-1, "FF FF FF FF"}, {258, "02 01 00 00"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lotSize);
        Drug lot;
        lot.setName("A");
        lot.setId("L1");
        lot.setManufacture_date("2020/01/01");
        lot.setExpirationDate("2022/01/01");
        lot.setLotSize(c.lotSize);
        const std::string expected = texts + fromHex(c.tail);
        ASSERT_EQ(expected.size(), 59U);
        EXPECT_EQ(cerealBytes(lot), expected);

        std::istringstream in(expected);
        cereal::BinaryInputArchive archive(in);
        Drug back;
        archive(back);
        EXPECT_EQ(back, lot);
    }
}

TEST_F(CodecTest, EmptyCatalogueIsSixteenZeroBytes) {
    const std::string sixteen(16, '\0');
    const Catalogue empty;
    EXPECT_EQ(written(empty), sixteen);
    EXPECT_EQ(encodedSize(empty), 16U);
    Catalogue fromMemory;
    EXPECT_EQ(readCatalogue(fromMemory, sixteen), 16U);
    EXPECT_EQ(catalogueOf(fromMemory), layout::Catalogue{});
}

TEST_F(CodecTest, OneEmptyDescriptionIsOneHundredAndEightBytes) {
    const std::string expected =
        std::string(8, '\0') + fromHex("01 00 00 00 00 00 00 00") + std::string(92, '\0');
    ASSERT_EQ(expected.size(), 108U);
    Catalogue pharmacy;
    pharmacy.insertDescription(Drug_description{});
    EXPECT_EQ(written(pharmacy), expected);

    Catalogue loaded;
    EXPECT_EQ(readCatalogue(loaded, expected), 108U);
    const layout::Catalogue oneEmpty{"", {layout::Description{}}};
    EXPECT_EQ(catalogueOf(loaded), oneEmpty);
}

// A list reserves room for no more elements than the bytes left could hold:
// the smallest element must be what the layout really writes for it.
TEST_F(CodecTest, MinimumEncodedSizesAreThoseOfEmptyRecords) {
    EXPECT_EQ(minimumEncodedSize<std::string>, encode(std::string()).size());
    EXPECT_EQ(minimumEncodedSize<tComposition>, encode(layout::Composition{}).size());
    EXPECT_EQ(minimumEncodedSize<Drug>, encode(layout::Lot{}).size());
    EXPECT_EQ(minimumEncodedSize<Drug_description>, encode(layout::Description{}).size());
    // And no element of a list is ever smaller (texts and lists only grow it).
    for (const layout::Description& d : richCatalogue().drugs) {
        EXPECT_GE(encode(d).size(), minimumEncodedSize<Drug_description>);
        for (const layout::Lot& lot : d.lots) {
            EXPECT_GE(encode(lot).size(), minimumEncodedSize<Drug>);
        }
    }
}

// ---- Round trips -----------------------------------------------------------

TEST_F(CodecTest, EveryFieldAndOrderSurvivesARoundTrip) {
    const layout::Catalogue model = richCatalogue();
    const std::string bytes = encode(model);

    Catalogue pharmacy;
    EXPECT_EQ(readCatalogue(pharmacy, bytes), bytes.size());
    EXPECT_EQ(catalogueOf(pharmacy), model);
    EXPECT_EQ(written(pharmacy), bytes);
    EXPECT_EQ(encodedSize(pharmacy), bytes.size());
}

// Lots added as the record is written land where they would be inserted
// before each original lot (past the end: at the end), in the order they
// come, as the tests' own encoder writes the grown catalogue; the
// catalogue itself is left as it was.
TEST_F(CodecTest, AddedLotsAreWrittenBeforeTheLotsOfTheirPlaces) {
    std::mt19937 random(7);
    const auto below = [&](std::size_t bound) {
        return std::uniform_int_distribution<std::size_t>(0, bound - 1)(random);
    };
    const auto text = [&] {
        std::string made(below(4), '\0');
        std::ranges::generate(made, [&] { return static_cast<char>(below(256)); });
        return made;
    };
    for (int trial = 0; trial < 200; ++trial) {
        SCOPED_TRACE(trial);
        layout::Catalogue model;
        model.label = text();
        model.drugs.resize(below(5));
        for (layout::Description& drug : model.drugs) {
            drug.name = text();
            for (std::size_t k = below(4); k > 0; --k) {
                drug.lots.push_back(layout::lotOf(drug, text(), text(), text(), 1));
            }
        }
        struct Addition {
            std::size_t description, position;
            layout::Lot lot;
        };
        std::vector<Addition> additions(model.drugs.empty() ? 0 : below(8));
        for (Addition& addition : additions) {
            addition.description = below(model.drugs.size());
            const layout::Description& drug = model.drugs[addition.description];
            addition.position = below(drug.lots.size() + 3);
            addition.lot = layout::lotOf(drug, text(), text(), text(),
                                         static_cast<std::int32_t>(below(1000)) - 500);
        }
        std::ranges::stable_sort(
            additions, {}, [](const Addition& a) { return std::pair(a.description, a.position); });
        std::vector<Drug> lots;
        std::vector<AddedLot> added;
        lots.reserve(additions.size());
        for (const Addition& a : additions) {
            lots.emplace_back(a.lot.name, a.lot.id, a.lot.manufactureDate, a.lot.expirationDate,
                              a.lot.lotSize);
            added.push_back({a.description, a.position, &lots.back()});
        }

        layout::Catalogue grown = model;
        for (std::size_t d = 0; d < grown.drugs.size(); ++d) {
            const std::vector<layout::Lot>& before = model.drugs[d].lots;
            std::vector<layout::Lot>& after = grown.drugs[d].lots;
            after.clear();
            for (std::size_t k = 0; k <= before.size(); ++k) {
                for (const Addition& a : additions) {
                    if (a.description == d && std::min(a.position, before.size()) == k) {
                        after.push_back(a.lot);
                    }
                }
                if (k < before.size()) {
                    after.push_back(before[k]);
                }
            }
        }

        Catalogue pharmacy;
        readCatalogue(pharmacy, encode(model));
        std::ostringstream out;
        const CatalogueTotals totals = writeCatalogue(pharmacy, out, added);
        EXPECT_EQ(out.str(), encode(grown));
        EXPECT_EQ(encodedSize(pharmacy, added), out.str().size());
        EXPECT_EQ(catalogueOf(pharmacy), model);
        // The totals are those of the file written, added lots and all.
        CatalogueTotals expected{.descriptions = static_cast<std::int64_t>(grown.drugs.size())};
        for (const layout::Description& drug : grown.drugs) {
            expected.lots += static_cast<std::int64_t>(drug.lots.size());
            for (const layout::Lot& lot : drug.lots) {
                expected.boxes += lot.lotSize;
            }
        }
        EXPECT_EQ(totals, expected);
    }
}

// Texts of every size around the short ones copied whole, written through
// blocks of every small size: each text lands across a block's end somewhere.
TEST_F(CodecTest, WritingInSmallBlocksGivesTheSameBytes) {
    class SmallBlocks : public ByteOutput {
    public:
        explicit SmallBlocks(std::size_t size) : size(size) {}
        bool writeAll(const char* data, std::size_t count) override {
            EXPECT_LE(count, size);
            bytes.append(data, count);
            return true;
        }
        std::size_t blockSize() const override { return size; }
        std::string bytes;

    private:
        std::size_t size;
    };
    layout::Catalogue model;
    model.label = std::string(15, 'L');
    for (std::size_t length = 0; length <= 20; ++length) {
        layout::Description& drug = model.drugs.emplace_back();
        drug.name = "Drug " + std::string(length, 'n');
        drug.form = std::string(length, 'f');
        drug.lots.push_back(layout::lotOf(drug, std::string(length, 'i'), std::string(length, 'm'),
                                          std::string(20 - length, 'e'),
                                          static_cast<std::int32_t>(length)));
    }
    const std::string expected = encode(model);
    Catalogue pharmacy;
    readCatalogue(pharmacy, expected);
    for (std::size_t size = 1; size <= 64; ++size) {
        SCOPED_TRACE("blocks of " + std::to_string(size));
        SmallBlocks output(size);
        writeCatalogue(pharmacy, output);
        EXPECT_EQ(output.bytes, expected);
    }
}

TEST_F(CodecTest, ExtraBytesAfterTheRecordAreNotRead) {
    const std::string bytes = encode(smallCatalogue());
    Catalogue pharmacy;
    EXPECT_EQ(readCatalogue(pharmacy, bytes + "\x01trailing\0bytes"s), bytes.size());
    EXPECT_EQ(catalogueOf(pharmacy), smallCatalogue());
    EXPECT_EQ(written(pharmacy), bytes);
}

// ---- Write errors ----------------------------------------------------------

// A stream buffer that takes `room` bytes and then no more.
class FullBuffer : public std::streambuf {
public:
    explicit FullBuffer(std::size_t room) : room(room) {}
    std::string taken;

protected:
    std::streamsize xsputn(const char* data, std::streamsize count) override {
        const auto accepted = std::min(static_cast<std::size_t>(count), room - taken.size());
        taken.append(data, accepted);
        return static_cast<std::streamsize>(accepted);
    }
    int_type overflow(int_type) override { return traits_type::eof(); }

private:
    std::size_t room;
};

TEST_F(CodecTest, OutputThatTakesTooLittleGivesTheWriteError) {
    {
        SCOPED_TRACE("an empty catalogue onto a full stream: the one block of 16 bytes");
        FullBuffer full(0);
        std::ostream out(&full);
        const Catalogue empty;
        EXPECT_THROW_MSG(writeCatalogue(empty, out), cereal::Exception,
                         "Failed to write 16 bytes to output stream! Wrote 0");
    }
    {
        SCOPED_TRACE("a text larger than the block: its own write fails part way");
        layout::Catalogue large;
        large.label = std::string(3 << 20, 'L');
        Catalogue pharmacy;
        readCatalogue(pharmacy, encode(large));
        FullBuffer full(1 << 10);
        std::ostream out(&full);
        try {
            writeCatalogue(pharmacy, out);
            ADD_FAILURE() << "no write error";
        } catch (const cereal::Exception& error) {
            const std::string head = "Failed to write 3145728 bytes to output stream! Wrote ";
            const std::string message = error.what();
            ASSERT_TRUE(message.starts_with(head)) << message;
            EXPECT_LT(std::stoull(message.substr(head.size())), 3U << 20);
        }
        EXPECT_EQ(full.taken.size(), 1U << 10);
    }
}

// ---- The library itself as the judge of the layout -------------------------

TEST_F(CodecTest, BytesWrittenHereReadWithCerealsPlainArchive) {
    layout::Catalogue model = richCatalogue();
    const std::string cerealOut = cerealBytes(model);
    // The tests' own encoder agrees with the library.
    ASSERT_EQ(cerealOut, encode(model));

    Catalogue pharmacy;
    readCatalogue(pharmacy, cerealOut);
    std::istringstream in(written(pharmacy));
    layout::Catalogue back;
    {
        cereal::BinaryInputArchive archive(in);
        archive(back);
    }
    EXPECT_EQ(back, model);
    EXPECT_EQ(in.peek(), std::istringstream::traits_type::eof());
}

TEST_F(CodecTest, BytesWrittenByCerealsPlainArchiveRead) {
    layout::Catalogue model = richCatalogue();
    Catalogue pharmacy;
    const std::string bytes = cerealBytes(model);
    EXPECT_EQ(readCatalogue(pharmacy, bytes), bytes.size());
    EXPECT_EQ(catalogueOf(pharmacy), model);
}

TEST_F(CodecTest, RecordsSerializeWithCerealsArchivesDirectly) {
    const std::string bytes = encode(richCatalogue());
    std::istringstream in(bytes);
    Catalogue pharmacy;
    {
        cereal::BinaryInputArchive archive(in);
        archive(pharmacy);
    }
    EXPECT_EQ(catalogueOf(pharmacy), richCatalogue());
    std::ostringstream out;
    {
        cereal::BinaryOutputArchive archive(out);
        archive(pharmacy);
    }
    EXPECT_EQ(out.str(), bytes);
}

} // namespace
