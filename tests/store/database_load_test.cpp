// The database file's load through the file system, in process and through
// the built program: the codec's bytes read back whole, whatever the blocks
// they are read in; read errors, from a file cut short, damaged or unreadable,
// with the reason the load met; and the passes of a visit over one open.
#include "database_file_fixture.h"

#include "system_calls.h"

#include "expect_error.h"
#include "expected_output.h"

#include <cereal/details/helpers.hpp>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

using layout::catalogueOf;
using layout::encode;
using layout::Encoder;
using layout::richCatalogue;
using layout::smallCatalogue;

// ---- Load and save ----------------------------------------------------------

TEST_F(DatabaseFileTest, SaveWritesTheCodecsBytesAndLoadReadsThem) {
    const struct {
        const char* name;
        layout::Catalogue catalogue;
    } cases[] = {{"empty: 16 zero bytes", {}},
                 {"one empty description: 108 bytes", {"", {layout::Description{}}}},
                 {"every field", richCatalogue()}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Catalogue pharmacy;
        ASSERT_TRUE(save(loaded(pharmacy, c.catalogue), database()));
        EXPECT_EQ(readFile(database()), encode(c.catalogue));
        Catalogue back;
        const LoadResult result = loadDatabase(back, database().string());
        EXPECT_EQ(result.outcome, LoadOutcome::loaded);
        EXPECT_EQ(result.trailingBytes, 0U);
        EXPECT_EQ(catalogueOf(back), c.catalogue);
        fs::remove(database());
    }
    EXPECT_EQ(encode(layout::Catalogue{}), std::string(16, '\0'));
    EXPECT_EQ(messages.str(), "");
}

TEST_F(DatabaseFileTest, ProgramLoadsAndSavesEveryFieldUnchanged) {
    const std::string bytes = encode(richCatalogue());
    writeFile(database(), bytes);
    const ProgramRun run = runProgram(folder.path(), "y\n9\n11\n");
    EXPECT_EQ(run.out, startQuestion + menu + menu + closing);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(readFile(database()), bytes);
    EXPECT_EQ(folderEntries(), (std::set<std::string>{"pharmacy.cereal", "pharmacy.cereal.lock",
                                                      "pharmacy.ledger"}));
}

TEST_F(DatabaseFileTest, ExtraBytesAfterTheRecordAreIgnoredAndGoneAfterSave) {
    const std::string bytes = encode(smallCatalogue());
    const std::string extra = "\x01trailing\0bytes"s;
    writeFile(database(), bytes + extra);
    Catalogue fromFile;
    const LoadResult result = loadDatabase(fromFile, database().string());
    EXPECT_EQ(result.outcome, LoadOutcome::loaded);
    EXPECT_EQ(result.trailingBytes, extra.size());
    EXPECT_EQ(catalogueOf(fromFile), smallCatalogue());

    const ProgramRun run = runProgram(folder.path(), "y\n9\n11\n");
    EXPECT_EQ(run.out, startQuestion + menu + menu + closing);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(readFile(database()), bytes);
}

// A file is read in blocks of 1 MiB: texts, integers and lengths that straddle
// a block's end, and a text longer than a block, load like any other.
TEST_F(DatabaseFileTest, FileLargerThanOneReadBlockLoadsAcrossBlockEnds) {
    layout::Catalogue model;
    model.label = std::string(3 << 20, 'L'); // spans several blocks
    for (int i = 0; i < 1500; ++i) {
        layout::Description d;
        // Lengths that vary, so the block ends fall in texts, lengths and integers.
        d.name =
            std::string(static_cast<std::size_t>(700 + i % 97), static_cast<char>('a' + i % 26));
        d.autorisationNumber = -i;
        d.lots = {{d.name, std::to_string(i), "m", "e", i}};
        model.drugs.push_back(d);
    }
    const std::string bytes = encode(model);
    ASSERT_GT(bytes.size(), std::size_t{4} << 20);
    writeFile(database(), bytes);

    Catalogue pharmacy;
    ASSERT_EQ(loadDatabase(pharmacy, database().string()).outcome, LoadOutcome::loaded);
    EXPECT_EQ(catalogueOf(pharmacy), model);

    // Cut inside the last description's name, well past the first block. The
    // catalogue without it encodes to the offset where it starts.
    layout::Catalogue allButLast = model;
    allButLast.drugs.pop_back();
    const std::size_t nameStart = encode(allButLast).size() + 8;
    ASSERT_EQ(bytes.substr(nameStart, 4), model.drugs.back().name.substr(0, 4));
    writeFile(database(), bytes.substr(0, nameStart + 5));
    Catalogue cut;
    EXPECT_THROW_MSG(loadDatabase(cut, database().string()), cereal::Exception,
                     readError(model.drugs.back().name.size(), 5));
}

// ---- Read errors ------------------------------------------------------------

TEST_F(DatabaseFileTest, ShortFilesGiveTheReadErrorInTheProgram) {
    for (const layout::ShortInput& c : layout::shortInputs()) {
        SCOPED_TRACE(c.name);
        writeFile(database(), c.bytes);
        Catalogue pharmacy;
        EXPECT_THROW_MSG(loadDatabase(pharmacy, database().string()), cereal::Exception, c.message);
        const ProgramRun run = runProgram(folder.path(), "y\n11\n");
        EXPECT_EQ(run.out, startQuestion + closing);
        EXPECT_EQ(run.err, c.message + "\n");
        EXPECT_EQ(run.exitStatus, 1);
        EXPECT_EQ(readFile(database()), c.bytes);
    }
}

TEST_F(DatabaseFileTest, FileCutAtEveryOffsetGivesTheReadErrorOfTheCodec) {
    const std::string bytes = encode(smallCatalogue());
    for (std::size_t size = 0; size < bytes.size(); ++size) {
        SCOPED_TRACE("cut at " + std::to_string(size));
        const std::string cut = bytes.substr(0, size);
        std::string expected;
        try {
            Catalogue inMemory;
            readCatalogue(inMemory, cut);
        } catch (const cereal::Exception& error) {
            expected = error.what();
        }
        ASSERT_TRUE(expected.starts_with("Failed to read ")) << expected;
        writeFile(database(), cut);
        Catalogue fromFile;
        EXPECT_THROW_MSG(loadDatabase(fromFile, database().string()), cereal::Exception, expected);
    }
}

// A damaged length or count must not make the load reserve what the file
// cannot hold; the program runs under an address-space limit to prove it.
TEST_F(DatabaseFileTest, DamagedLengthsAndCountsFailAtOnceWithinLittleMemory) {
    RunOptions options;
    if (!underAddressSanitizer) {
        options.addressSpaceLimit = 256ULL << 20;
    }
    for (const layout::ShortInput& c : layout::damagedInputs()) {
        SCOPED_TRACE(c.name);
        writeFile(database(), c.bytes);
        const ProgramRun run = runProgram(folder.path(), "y\n11\n", options);
        EXPECT_EQ(run.out, startQuestion + closing);
        EXPECT_EQ(run.err, c.message + "\n");
        EXPECT_EQ(run.exitStatus, 1);
    }
}

TEST_F(DatabaseFileTest, ValidFileLoadsUnderTheSameMemoryLimit) {
    // Without this the limit itself could be what fails the runs above.
    if (underAddressSanitizer) {
        GTEST_SKIP() << "RLIMIT_AS does not work under AddressSanitizer";
    }
    writeFile(database(), encode(richCatalogue()));
    RunOptions options;
    options.addressSpaceLimit = 256ULL << 20;
    const ProgramRun run = runProgram(folder.path(), "y\n11\n", options);
    EXPECT_EQ(run.out, startQuestion + menu + closing);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exitStatus, 0);
}

TEST_F(DatabaseFileTest, UnreadableFileIsAReadErrorNotMissing) {
    if (!unprivilegedRunsPossible()) {
        GTEST_SKIP() << "running as root without the right to become an unprivileged user";
    }
    writeFile(database(), encode(smallCatalogue()));
    fs::permissions(database(), fs::perms::none);
    fs::permissions(folder.path(), fs::perms::all);
    RunOptions options;
    options.unprivileged = true;
    const ProgramRun run = runProgram(folder.path(), "y\n11\n", options);
    EXPECT_EQ(run.out, startQuestion + closing);
    EXPECT_EQ(run.err, readError(8, 0) + "\n");
    EXPECT_EQ(run.exitStatus, 1);
}

// A load that cannot read the file says why, from the call that failed: the
// same read error, with the reason the caller may show.
TEST_F(DatabaseFileTest, LoadErrorSaysWhatTheLoadMet) {
    const struct {
        const char* label;
        std::function<void()> setUp;
        std::string reason;
    } cases[] = {
        {"a folder in its place", [&] { fs::create_directory(database()); }, "not a regular file"},
        {"a file that ends too soon", [&] { writeFile(database(), "short"); }, ""},
        {"open refused",
         [&] {
             writeFile(database(), encode(smallCatalogue()));
             databaseSystemCalls().open = [](const char*, int, mode_t) {
                 errno = EACCES;
                 return -1;
             };
         },
         "Permission denied"},
        {"fstat failing",
         [&] {
             writeFile(database(), encode(smallCatalogue()));
             databaseSystemCalls().fstat = [](int, struct stat*) {
                 errno = EOVERFLOW;
                 return -1;
             };
         },
         std::strerror(EOVERFLOW)},
        {"read failing",
         [&] {
             writeFile(database(), encode(smallCatalogue()));
             databaseSystemCalls().read = [](int, void*, std::size_t) -> ssize_t {
                 errno = EIO;
                 return -1;
             };
         },
         "Input/output error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(database());
        c.setUp();
        Catalogue pharmacy;
        try {
            loadDatabase(pharmacy, database().string());
            ADD_FAILURE() << "loaded";
        } catch (const LoadError& error) {
            EXPECT_TRUE(std::string(error.what()).starts_with("Failed to read 8 bytes"))
                << error.what();
            EXPECT_EQ(error.reason(), c.reason);
        }
        databaseSystemCalls() = realSystemCalls();
    }
}

// ---- Visits -----------------------------------------------------------------

// Notes what it is told: the label, each description's name and each lot's id.
class RecordingVisitor : public CatalogueVisitor {
public:
    explicit RecordingVisitor(std::vector<std::string>& log) : log(log) {}
    void label(std::string_view text) override { log.push_back("label " + std::string(text)); }
    void description(const DescriptionView& drug) override {
        log.push_back("drug " + std::string(drug.name));
    }
    void lot(const LotView& lot) override { log.push_back("lot " + std::string(lot.id)); }

private:
    std::vector<std::string>& log;
};

TEST_F(DatabaseFileTest, EveryPassOfAVisitReadsTheWholeFileAfterThePassBeforeIt) {
    const layout::Catalogue catalogue = richCatalogue();
    writeFile(database(), encode(catalogue) + "xyz");
    std::vector<std::string> expected;
    RecordingVisitor once(expected);
    visitCatalogue(encode(catalogue), once);
    ASSERT_GT(expected.size(), 3u);

    std::vector<std::string> log;
    std::vector<RecordingVisitor> visitors;
    visitors.reserve(3);
    const LoadResult result =
        visitDatabase(database().string(), 3, [&](std::size_t pass) -> CatalogueVisitor& {
            log.push_back("pass " + std::to_string(pass));
            return visitors.emplace_back(log);
        });
    EXPECT_EQ(result.trailingBytes, 3u);
    std::vector<std::string> passes;
    for (const char* pass : {"pass 0", "pass 1", "pass 2"}) {
        passes.push_back(pass);
        passes.insert(passes.end(), expected.begin(), expected.end());
    }
    EXPECT_EQ(log, passes);
}

TEST_F(DatabaseFileTest, AVisitThatFailsAsksForNoFurtherPass) {
    const struct {
        const char* label;
        std::function<void()> setUp;
        std::size_t passesAsked;
        std::string reason;
    } cases[] = {
        {"a file that ends too soon",
         [&] { writeFile(database(), encode(richCatalogue()).substr(0, 40)); }, 1, ""},
        {"the second pass's read failing",
         [&] {
             writeFile(database(), encode(richCatalogue()));
             databaseSystemCalls().pread = [](int, void*, std::size_t, off_t) -> ssize_t {
                 errno = EIO;
                 return -1;
             };
         },
         2, "Input/output error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        c.setUp();
        std::vector<std::string> log;
        std::vector<RecordingVisitor> visitors;
        visitors.reserve(3);
        std::size_t asked = 0;
        try {
            visitDatabase(database().string(), 3, [&](std::size_t) -> CatalogueVisitor& {
                ++asked;
                return visitors.emplace_back(log);
            });
            ADD_FAILURE() << "visited";
        } catch (const LoadError& error) {
            EXPECT_TRUE(std::string(error.what()).starts_with("Failed to read ")) << error.what();
            EXPECT_EQ(error.reason(), c.reason);
        }
        EXPECT_EQ(asked, c.passesAsked);
        databaseSystemCalls() = realSystemCalls();
    }
}

} // namespace
