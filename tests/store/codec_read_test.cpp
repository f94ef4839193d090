// The codec's reads in memory: the read error of every cut and damaged
// input, and the visitor's pass over the records, whatever the block it reads
// them in.
#include "store/catalogue.h"
#include "store/codec.h"

#include "catalogue_layout.h"
#include "expect_error.h"
#include "expected_output.h"
#include "file_layout.h"

#include <cereal/details/helpers.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

using namespace std::string_literals;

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

class CodecTest : public ::testing::Test {};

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

} // namespace
