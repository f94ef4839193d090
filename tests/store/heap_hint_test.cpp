// The heap hint before a large load, seen from outside: it may fail, and then
// the program loads what it loads without it. An address-space limit makes it
// fail, or leaves the load less room than the hint takes.
#include "expected_output.h"
#include "file_layout.h"
#include "run_program.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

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

} // namespace
