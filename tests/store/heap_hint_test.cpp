// The heap hint before a large load, seen from outside: it may fail, and then
// the program loads what it loads without it. An address-space limit makes it
// fail, or leaves the load less room than the hint takes. In process: what it
// changes in the heap lasts only as long as the hint.
#include "heap_hint.h"

#include "expected_output.h"
#include "file_layout.h"
#include "run_program.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

// One drug, one lot whose id holds `idSize` bytes.
std::string fileWithOneLongText(std::size_t idSize) {
    layout::Description drug;
    drug.name = "D";
    drug.lots = {layout::lotOf(drug, std::string(idSize, 'i'), "m", "2025/01/01", 1)};
    return layout::encode(layout::Catalogue{"label", {drug}});
}

// One drug with `count` lots of empty texts: 36 bytes a lot in the file, 136
// in memory, more than the hint's estimate of two and a half times the file.
std::string fileWithEmptyLots(std::size_t count) {
    layout::Description drug;
    drug.name = "D";
    drug.lots.resize(count);
    return layout::encode(layout::Catalogue{"label", {drug}});
}

TEST(HeapHint, LargeFilesLoadWithinAnAddressSpaceLimit) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "RLIMIT_AS does not work under AddressSanitizer";
#endif
    constexpr rlim_t mebibyte = 1 << 20;
    // ICU's data is mapped: the program's libraries take about 35 MiB of
    // address space before any load, which each limit below leaves them.
    constexpr rlim_t libraries = 36 * mebibyte;
    const struct {
        const char* what;
        std::string bytes;
        rlim_t limit;
    } cases[] = {
        // The load takes about 50 MiB; the block of 120 MiB that the hint
        // asks for first cannot be had.
        {"one text of 48 MiB, the hint's block beyond the limit", fileWithOneLongText(48 << 20),
         96 * mebibyte + libraries},
        // The records take 61 MiB, the hint's block 40 MiB: the heap must
        // grow past the block by what the load needs, not by another block.
        {"16 MiB of empty lots, records beyond the hint's block",
         fileWithEmptyLots((16 << 20) / 36), 84 * mebibyte + libraries},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TemporaryDirectory folder;
        writeFile(folder / "pharmacy.cereal", c.bytes);
        RunOptions options;
        options.addressSpaceLimit = c.limit;
        const ProgramRun run = runProgram(folder.path(), "y\n11\n", options);
        EXPECT_EQ(run.out, startQuestion + menu + closing);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.exitStatus, 0);
    }
}

// glibc's own heap, which AddressSanitizer replaces by its own.
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
#define GLIBC_HEAP 1

constexpr std::uint64_t largeFile = std::uint64_t{16} << 20;

// Whether a block of `size` bytes is mapped apart from the heap: glibc counts
// such blocks.
bool mappedApart(std::size_t size) {
    const std::size_t before = mallinfo2().hblks;
    void* const block = std::malloc(size);
    static_cast<volatile char*>(block)[0] = 1; // kept, not optimised away
    const bool mapped = mallinfo2().hblks > before;
    std::free(block);
    return mapped;
}

#endif

// A block larger than any threshold of glibc's (32 MiB at most) is mapped
// apart, but for the hint's duration: then it comes from the heap. (Larger
// than twice the hint's estimate too, so that its free gives the heap back
// and no free top is left to serve it from afterwards.)
TEST(HeapHint, LargeBlocksAreMappedApartAgainOnceTheHintGoes) {
#ifndef GLIBC_HEAP
    GTEST_SKIP() << "needs glibc's own heap, which AddressSanitizer replaces";
#else
    constexpr std::size_t large = std::size_t{96} << 20;
    ASSERT_TRUE(mappedApart(large));
    {
        const HeapHint hint = adviseHeapForLoad(largeFile);
        EXPECT_FALSE(mappedApart(large));
    }
    EXPECT_TRUE(mappedApart(large));
#endif
}

// Once the hint goes, a free gives the heap's free top back to the system as
// it did before it: here some 40 MiB in blocks small enough for the heap, which
// the hint's threshold (twice its estimate of 40 MiB) would keep.
TEST(HeapHint, TheHeapIsGivenBackOnceTheHintGoes) {
#ifndef GLIBC_HEAP
    GTEST_SKIP() << "needs glibc's own heap, which AddressSanitizer replaces";
#else
    { const HeapHint hint = adviseHeapForLoad(largeFile); }
    constexpr std::size_t blockSize = std::size_t{64} << 10;
    std::vector<void*> blocks(640);
    for (void*& block : blocks) {
        block = std::malloc(blockSize);
        static_cast<volatile char*>(block)[0] = 1;
    }
    const std::size_t grown = mallinfo2().arena;
    ASSERT_GE(grown, blocks.size() * blockSize);
    for (auto block = blocks.rbegin(); block != blocks.rend(); ++block) {
        std::free(*block);
    }
    EXPECT_LT(mallinfo2().arena, grown - (std::size_t{32} << 20));
#endif
}

} // namespace
