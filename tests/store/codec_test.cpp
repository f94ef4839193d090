// The codec in memory: the layout's worked examples, every field and order
// through a round trip, the read error of every cut and damaged file, the
// write error of an output that fails, and cereal's own archives as the
// judge of the layout.
#include "store/catalogue.h"
#include "store/codec.h"

#include "catalogue_layout.h"
#include "expect_error.h"
#include "expected_output.h"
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

// The read error of a loader given only the first `size` bytes that
// `encoder` wrote: that of the first read reaching beyond them.
std::string errorWhenCutAt(const Encoder& encoder, std::uint64_t size) {
    for (const Encoder::Read& read : encoder.reads) {
        if (read.offset + read.size > size) {
            return readError(read.size, size - read.offset);
        }
    }
    return "";
}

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

// ---- Read errors -----------------------------------------------------------

TEST_F(CodecTest, ShortInputsGiveTheReadError) {
    for (const layout::ShortInput& c : layout::shortInputs()) {
        SCOPED_TRACE(c.name);
        Catalogue pharmacy;
        EXPECT_THROW_MSG(readCatalogue(pharmacy, c.bytes), cereal::Exception, c.message);
    }
}

TEST_F(CodecTest, InputCutAtEveryOffsetGivesThePredictedReadError) {
    Encoder encoder;
    encoder.add(smallCatalogue());
    const std::string& bytes = encoder.bytes;
    for (std::size_t size = 0; size < bytes.size(); ++size) {
        SCOPED_TRACE("cut at " + std::to_string(size));
        const std::string expected = errorWhenCutAt(encoder, size);
        ASSERT_FALSE(expected.empty());
        Catalogue pharmacy;
        EXPECT_THROW_MSG(readCatalogue(pharmacy, bytes.substr(0, size)), cereal::Exception,
                         expected);
    }
}

// A damaged length or count fails at once rather than reserving what the
// input cannot hold (the database file's test runs the same under a memory limit).
TEST_F(CodecTest, DamagedLengthsAndCountsFailAtOnce) {
    for (const layout::ShortInput& c : layout::damagedInputs()) {
        SCOPED_TRACE(c.name);
        Catalogue pharmacy;
        EXPECT_THROW_MSG(readCatalogue(pharmacy, c.bytes), cereal::Exception, c.message);
    }
}

// ---- The visitor's pass -----------------------------------------------------

// Bytes handed out at most `chunk` at a time, as a pipe or a slow disk may;
// `cutAt` ends them early, as a file cut while it is read. Notes the largest
// read asked for: the block's size.
class ChunkedInput : public ByteInput {
public:
    ChunkedInput(std::string_view bytes, std::size_t chunk, std::size_t cutAt = SIZE_MAX)
        : bytes(bytes.substr(0, std::min(cutAt, bytes.size()))), chunk(chunk) {}
    std::size_t readSome(char* buffer, std::size_t size) override {
        largestAsk = std::max(largestAsk, size);
        const std::size_t count = std::min({size, chunk, bytes.size() - offset});
        std::memcpy(buffer, bytes.data() + offset, count);
        offset += count;
        return count;
    }
    std::size_t largestAsk = 0;

private:
    std::string_view bytes;
    std::size_t chunk;
    std::size_t offset = 0;
};

// Copies every record as it is visited.
class CopyingVisitor : public CatalogueVisitor {
public:
    void label(std::string_view text) override { catalogue.label = text; }
    void description(const DescriptionView& d) override {
        layout::Description& copy = catalogue.drugs.emplace_back();
        copy.name = d.name;
        for (const CompositionView& element : d.composition) {
            copy.composition.push_back({std::string(element.name), element.quantity});
        }
        copy.form = d.form;
        copy.indications = d.indications;
        copy.administration.assign(d.administration.begin(), d.administration.end());
        copy.contraindication.assign(d.contraindication.begin(), d.contraindication.end());
        copy.laboratory = {std::string(d.laboratoryName), std::string(d.laboratoryAddress)};
        copy.autorisationNumber = d.autorisationNumber;
        copy.firstAutorisation = d.firstAutorisation;
        copy.renewAutorisation = d.renewAutorisation;
        announcedLots.push_back(d.lotCount);
    }
    void lot(const LotView& lot) override {
        catalogue.drugs.back().lots.push_back({std::string(lot.name), std::string(lot.id),
                                               std::string(lot.manufactureDate),
                                               std::string(lot.expirationDate), lot.lotSize});
    }
    void descriptionEnded() override { ++ended; }

    layout::Catalogue catalogue;
    std::vector<std::uint64_t> announcedLots;
    std::size_t ended = 0;
};

// Keeps the views it is handed, a description's and its lots', and copies
// them only when told that the block moves or when the description ends: the
// views must hold their bytes until then.
class HoldingVisitor : public CatalogueVisitor {
public:
    void label(std::string_view text) override { catalogue.label = text; }
    void description(const DescriptionView& d) override {
        copyHeld();
        held = d;
        drug = &catalogue.drugs.emplace_back();
        drug->name = d.name;
        heldName = true;
    }
    void lot(const LotView& lot) override { lots.push_back(lot); }
    void descriptionEnded() override { copyHeld(); }
    void blockMoving() override {
        ++moves;
        copyHeld();
    }

    layout::Catalogue catalogue;
    std::size_t moves = 0;

private:
    void copyHeld() {
        if (drug == nullptr) {
            return;
        }
        if (heldName) {
            // Checked again here: the name's bytes must not have changed.
            EXPECT_EQ(drug->name, held.name);
            drug->form = held.form;
            drug->laboratory = {std::string(held.laboratoryName),
                                std::string(held.laboratoryAddress)};
            heldName = false;
        }
        for (const LotView& lot : lots) {
            drug->lots.push_back({std::string(lot.name), std::string(lot.id),
                                  std::string(lot.manufactureDate), std::string(lot.expirationDate),
                                  lot.lotSize});
        }
        lots.clear();
    }

    DescriptionView held;
    bool heldName = false;
    layout::Description* drug = nullptr;
    std::vector<LotView> lots;
};

// What the holding visitor keeps of a catalogue.
layout::Catalogue heldPartsOf(layout::Catalogue catalogue) {
    for (layout::Description& d : catalogue.drugs) {
        layout::Description kept;
        kept.name = d.name;
        kept.form = d.form;
        kept.laboratory = d.laboratory;
        kept.lots = d.lots;
        d = kept;
    }
    return catalogue;
}

// The read error of `read`, or "" when it raises none.
template <class Read> std::string errorOf(Read read) {
    try {
        read();
    } catch (const cereal::Exception& error) {
        return error.what();
    }
    return "";
}

constexpr std::size_t smallBlocks[] = {1, 7, 64, 1000, visitBlockSize};

TEST_F(CodecTest, VisitorSeesEveryRecordInFileOrderWhateverTheBlockSize) {
    const layout::Catalogue model = richCatalogue();
    const std::string bytes = encode(model) + "trailing";
    {
        CopyingVisitor visitor;
        EXPECT_EQ(visitCatalogue(bytes, visitor), bytes.size() - 8);
        EXPECT_EQ(visitor.catalogue, model);
        EXPECT_EQ(visitor.announcedLots, (std::vector<std::uint64_t>{3, 0, 0, 0}));
        EXPECT_EQ(visitor.ended, model.drugs.size());
    }
    for (const std::size_t block : smallBlocks) {
        for (const std::size_t chunk : {std::size_t{1}, std::size_t{5}, bytes.size()}) {
            SCOPED_TRACE("block " + std::to_string(block) + ", chunk " + std::to_string(chunk));
            ChunkedInput input(bytes, chunk);
            CopyingVisitor visitor;
            EXPECT_EQ(visitCatalogue(input, bytes.size(), visitor, block), bytes.size() - 8);
            EXPECT_EQ(visitor.catalogue, model);
        }
    }
}

TEST_F(CodecTest, ViewsHoldTheirBytesUntilTheBlockMoves) {
    layout::Catalogue model = richCatalogue();
    // Many lots of varied lengths, so that blocks end everywhere in them.
    for (int i = 0; i < 300; ++i) {
        model.drugs[1].lots.push_back(
            layout::lotOf(model.drugs[1], std::string(static_cast<std::size_t>(i % 37), 'x'),
                          std::to_string(i), "2030/01/01", i));
    }
    const std::string bytes = encode(model);
    for (const std::size_t block : smallBlocks) {
        SCOPED_TRACE("block " + std::to_string(block));
        ChunkedInput input(bytes, 3);
        HoldingVisitor visitor;
        visitCatalogue(input, bytes.size(), visitor, block);
        EXPECT_EQ(visitor.catalogue, heldPartsOf(model));
        if (block < bytes.size()) {
            EXPECT_GT(visitor.moves, 0U);
        }
    }
}

// The same error as the catalogue's load, for every short, damaged or cut
// input: from memory, and from an input cut while it is read, in small blocks.
TEST_F(CodecTest, VisitorGivesTheLoadsReadErrorForEveryShortDamagedOrCutInput) {
    std::vector<layout::ShortInput> inputs = layout::shortInputs();
    for (layout::ShortInput& damaged : layout::damagedInputs()) {
        inputs.push_back(std::move(damaged));
    }
    for (const layout::ShortInput& c : inputs) {
        SCOPED_TRACE(c.name);
        CatalogueVisitor nothing;
        EXPECT_THROW_MSG(visitCatalogue(c.bytes, nothing), cereal::Exception, c.message);
        ChunkedInput input(c.bytes, 2);
        EXPECT_THROW_MSG(visitCatalogue(input, c.bytes.size(), nothing, 64), cereal::Exception,
                         c.message);
        // The block never grows past the bytes there are.
        EXPECT_LE(input.largestAsk, std::max<std::size_t>(c.bytes.size(), 1));
    }
    Encoder encoder;
    encoder.add(smallCatalogue());
    const std::string& bytes = encoder.bytes;
    for (std::size_t size = 0; size < bytes.size(); ++size) {
        SCOPED_TRACE("cut at " + std::to_string(size));
        const std::string expected = errorWhenCutAt(encoder, size);
        CopyingVisitor fromMemory;
        EXPECT_THROW_MSG(visitCatalogue(bytes.substr(0, size), fromMemory), cereal::Exception,
                         expected);
        for (const std::size_t block : {std::size_t{1}, std::size_t{16}, visitBlockSize}) {
            SCOPED_TRACE("block " + std::to_string(block));
            // The size announced is the whole file's: it is cut while it is read.
            ChunkedInput cutInput(bytes, 3, size);
            Catalogue pharmacy;
            ChunkedInput loadInput(bytes, 3, size);
            const std::string loadError =
                errorOf([&] { readCatalogue(pharmacy, loadInput, bytes.size()); });
            ASSERT_FALSE(loadError.empty());
            CatalogueVisitor nothing;
            EXPECT_THROW_MSG(visitCatalogue(cutInput, bytes.size(), nothing, block),
                             cereal::Exception, loadError);
        }
    }
}

// Memory grows with the largest record, not with the file: many records
// read through a small block, and one long text only as far as its record.
TEST_F(CodecTest, TheBlockGrowsOnlyToTheLargestRecord) {
    layout::Catalogue many;
    layout::Description drug;
    drug.name = "D";
    for (int i = 0; i < 5000; ++i) {
        drug.lots.push_back(layout::lotOf(drug, std::to_string(i), "m", "e", i));
    }
    many.drugs = {drug};
    const std::string manyBytes = encode(many);
    ChunkedInput manyInput(manyBytes, manyBytes.size());
    CopyingVisitor copy;
    visitCatalogue(manyInput, manyBytes.size(), copy, 256);
    EXPECT_EQ(copy.catalogue, many);
    EXPECT_LE(manyInput.largestAsk, 256U);

    layout::Catalogue longText = many;
    longText.drugs[0].lots[2500].id = std::string(100000, 'i');
    const std::string longBytes = encode(longText);
    ChunkedInput longInput(longBytes, longBytes.size());
    CopyingVisitor copyLong;
    visitCatalogue(longInput, longBytes.size(), copyLong, 256);
    EXPECT_EQ(copyLong.catalogue, longText);
    EXPECT_GE(longInput.largestAsk, 100000U);
    EXPECT_LE(longInput.largestAsk, 2 * encode(longText.drugs[0].lots[2500]).size());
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
