// The database file on disk: the load and the save through the file system,
// in process and through the built program; a save that cannot go as usual
// (links, devices, other users' files, folders that take no new file);
// and backups of versions this run did not see. (Every system call of a load
// and a save made to fail in turn, through the menu: tests/menu/save_faults_test.cpp.)
#include "store/catalogue.h"
#include "store/codec.h"
#include "store/database_file.h"
#include "system_calls.h"

#include "catalogue_layout.h"
#include "console_capture.h"
#include "expect_error.h"
#include "expected_output.h"
#include "failing_allocation.h"
#include "file_layout.h"
#include "run_program.h"
#include "save_files.h"

#include <cereal/details/helpers.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <grp.h>
#include <iostream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

using layout::catalogueOf;
using layout::encode;
using layout::Encoder;
using layout::richCatalogue;
using layout::smallCatalogue;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool underAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool underAddressSanitizer = true;
#else
constexpr bool underAddressSanitizer = false;
#endif
#else
constexpr bool underAddressSanitizer = false;
#endif

const std::string failedFirstWrite = "Failed to write 8 bytes to output stream! Wrote 0\n";

std::string notSaved(const std::string& reason,
                     const std::string& fate = "the previous file is unchanged") {
    return "pharmacy.cereal was not saved (" + reason + "); " + fate + "\n";
}

std::string backupNotice(const std::string& name) {
    return "The previous pharmacy.cereal is kept as " + name + "\n";
}

// Root that may give files to other users and make device nodes (not root
// of a user namespace such as `unshare -U -r` makes).
bool fullRoot() {
    return ::geteuid() == 0 && unprivilegedRunsPossible();
}

class DatabaseFileTest : public ::testing::Test {
protected:
    // The store prints nothing: what it has to say it returns.
    void TearDown() override { EXPECT_EQ(console.output(), ""); }
    ConsoleCapture console;
    TemporaryDirectory folder;
    fs::path database() const { return folder / "pharmacy.cereal"; }
    std::set<std::string> folderEntries() const { return entriesOf(folder.path()); }

    // Saves through a DatabaseFile that has seen no version of the file.
    bool save(Catalogue& pharmacy, const fs::path& path) {
        DatabaseFile file(path.string(), "pharmacy", messages);
        return file.save(pharmacy);
    }
    std::ostringstream messages;
};

Catalogue& loaded(Catalogue& pharmacy, const layout::Catalogue& catalogue) {
    readCatalogue(pharmacy, encode(catalogue));
    return pharmacy;
}

// ---- Load and save -----------------------------------------------------------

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

// ---- Read errors -----------------------------------------------------------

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

// ---- Missing file, directory in its place, links, saving twice ---------------

TEST_F(DatabaseFileTest, MissingFileStartsEmptyAndTheFirstSaveCreatesIt) {
    Catalogue pharmacy;
    EXPECT_EQ(loadDatabase(pharmacy, database().string()).outcome, LoadOutcome::fileMissing);

    const ProgramRun run = runProgram(folder.path(), "y\n9\n11\n");
    EXPECT_EQ(run.out, startQuestion + "No database file found, the catalogue starts empty\n" +
                           menu + menu + closing);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(readFile(database()), std::string(16, '\0'));
    EXPECT_EQ(folderEntries(), (std::set<std::string>{"pharmacy.cereal", "pharmacy.cereal.lock",
                                                      "pharmacy.ledger"}));
}

TEST_F(DatabaseFileTest, DirectoryInPlaceOfTheFile) {
    fs::create_directory(database());

    const ProgramRun load = runProgram(folder.path(), "y\n11\n");
    EXPECT_EQ(load.out, startQuestion + closing);
    EXPECT_EQ(load.err, readError(8, 0) + "\n");
    EXPECT_EQ(load.exitStatus, 1);

    const ProgramRun save = runProgram(folder.path(), "n\n9\n11\n");
    EXPECT_EQ(save.out, startQuestion + menu + menu + closing);
    EXPECT_EQ(save.err, notReadNotice + failedFirstWrite + notSaved(std::strerror(EISDIR)));
    EXPECT_EQ(save.exitStatus, 0);
    EXPECT_TRUE(fs::is_directory(database()));
    EXPECT_TRUE(fs::is_empty(database()));
    EXPECT_EQ(folderEntries(), (std::set<std::string>{"pharmacy.cereal", "pharmacy.cereal.lock"}));
}

// A database file that is a symbolic link to a file elsewhere stays a link: the
// save replaces the file it points to, and leaves nothing behind in either folder.
TEST_F(DatabaseFileTest, SaveThroughASymbolicLinkReplacesTheFileItPointsTo) {
    const fs::path elsewhere = folder / "shared";
    fs::create_directory(elsewhere);
    const fs::path real = elsewhere / "real.cereal";
    writeFile(real, encode(smallCatalogue()));
    fs::create_symlink(real, database());

    const ProgramRun run = runProgram(folder.path(), "y\n6\nName\n9\n11\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_TRUE(fs::is_symlink(database()));
    layout::Catalogue emptied = smallCatalogue();
    emptied.drugs.clear();
    EXPECT_EQ(readFile(real), encode(emptied));
    // The lock file and the ledger stand beside the file the link leads to,
    // which every name of it finds.
    EXPECT_EQ(folderEntries(), (std::set<std::string>{"pharmacy.cereal", "shared"}));
    EXPECT_EQ(entriesOf(elsewhere),
              (std::set<std::string>{"real.cereal", "real.cereal.lock", "real.ledger"}));
}

TEST_F(DatabaseFileTest, SavingTwiceLeavesTheSecondState) {
    layout::Catalogue before = richCatalogue();
    before.drugs[1].name = "Zeta\tdrug"; // every description but the last goes
    fs::create_directory(folder / "out_of_stock");
    writeFile(database(), encode(before));

    const ProgramRun run = runProgram(folder.path(), "y\n9\n6\nZeta\tdrug\n10\n");
    EXPECT_EQ(run.out, startQuestion + menu + menu + "Please enter a drug name\n" + menu +
                           "Out of stock file has been set up\n" + closing);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exitStatus, 0);
    layout::Catalogue after = before;
    after.drugs = {before.drugs.back()};
    EXPECT_EQ(readFile(database()), encode(after));
    EXPECT_TRUE(backupsIn(folder.path()).empty());
}

// ---- Failed saves ------------------------------------------------------------

// A write that fails part way, made real with a file-size limit; the
// previous file must survive and the menu come back.
TEST_F(DatabaseFileTest, FailedSaveKeepsThePreviousFileAndReturnsToTheMenu) {
    constexpr rlim_t limit = 64 << 10;
    enum class Failure { atFlush, atWrite };
    const struct {
        const char* name;
        Failure failure;
        const char* choice;
    } cases[] = {
        {"flush of a buffered catalogue, choice 9", Failure::atFlush, "9"},
        {"flush of a buffered catalogue, choice 10", Failure::atFlush, "10"},
        {"write of an 8 MiB text", Failure::atWrite, "9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryDirectory work;
        fs::create_directory(work / "out_of_stock");
        layout::Catalogue previous = smallCatalogue();
        const std::size_t textSize = c.failure == Failure::atWrite ? 8U << 20 : 200U << 10;
        previous.drugs[0].indications = std::string(textSize, 'i');
        const std::string bytes = encode(previous);
        writeFile(work / "pharmacy.cereal", bytes);

        RunOptions options;
        options.fileSizeLimit = limit;
        const ProgramRun run = runProgram(work.path(), "y\n"s + c.choice + "\n11\n", options);

        const std::string report = c.choice == "10"s ? "Out of stock file has been set up\n" : "";
        EXPECT_EQ(run.out, startQuestion + menu + report + menu + closing);
        EXPECT_EQ(run.exitStatus, 0);
        EXPECT_EQ(readFile(work / "pharmacy.cereal"), bytes);
        EXPECT_TRUE(temporariesIn(work.path()).empty());
        const std::string failureLine = notSaved(std::strerror(EFBIG));
        ASSERT_TRUE(run.err.ends_with(failureLine)) << run.err;
        const std::string writeError = run.err.substr(0, run.err.size() - failureLine.size());
        if (c.failure == Failure::atFlush) {
            // The whole catalogue is in the one block written at the end.
            EXPECT_EQ(writeError, "Failed to write " + std::to_string(bytes.size()) +
                                      " bytes to output stream! Wrote 0\n");
        }
        if (c.failure == Failure::atWrite) {
            // The failing write is the big text's; how much of it went in
            // depends on the buffering.
            const std::string head =
                "Failed to write " + std::to_string(textSize) + " bytes to output stream! Wrote ";
            ASSERT_TRUE(writeError.starts_with(head)) << writeError;
            ASSERT_TRUE(writeError.ends_with("\n")) << writeError;
            const std::string wrote =
                writeError.substr(head.size(), writeError.size() - head.size() - 1);
            ASSERT_FALSE(wrote.empty());
            EXPECT_EQ(wrote.find_first_not_of("0123456789"), std::string::npos) << wrote;
            EXPECT_LT(std::stoull(wrote), textSize);
        }
    }
}

// Every failed save ends with one line: the file, the reason, and what became
// of the previous content.
TEST_F(DatabaseFileTest, FailedSaveSaysWhyInOneForm) {
    Catalogue pharmacy;
    {
        SCOPED_TRACE("a working folder that is gone");
        const fs::path gone = folder / "gone";
        fs::create_directory(gone);
        fs::remove(gone);
        DatabaseFile file((gone / "pharmacy.cereal").string(), "pharmacy", messages);
        EXPECT_FALSE(file.save(pharmacy));
        EXPECT_EQ(messages.str(), failedFirstWrite + (gone / "pharmacy.cereal").string() +
                                      " was not saved (" + std::strerror(ENOENT) +
                                      "); the previous file is unchanged\n");
    }
    {
        SCOPED_TRACE("every temporary name held by a live save");
        messages.str("");
        writeFile(database(), "previous");
        std::vector<int> held;
        for (int i = 0; i < 100; ++i) {
            const fs::path name =
                folder / ("pharmacy.cereal.tmp" + (i == 0 ? ""s : std::to_string(i)));
            const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::flock(fd, LOCK_EX), 0);
            held.push_back(fd);
        }
        DatabaseFile file(database().string(), "pharmacy", messages);
        EXPECT_FALSE(file.save(pharmacy));
        EXPECT_EQ(messages.str(),
                  failedFirstWrite + database().string() +
                      " was not saved (every temporary name beside it is taken by another run); "
                      "the previous file is unchanged\n");
        EXPECT_EQ(readFile(database()), "previous");
        EXPECT_EQ(temporariesIn(folder.path()).size(), 100U); // another run's: left alone
        for (const int fd : held) {
            ::close(fd);
        }
        // Once no run holds them they are reclaimed.
        messages.str("");
        EXPECT_TRUE(file.save(pharmacy));
        EXPECT_TRUE(temporariesIn(folder.path()).empty());
    }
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

// A write that takes nothing (a device that is full for ever) fails the save
// with EIO once, instead of being asked again for ever; the previous file stays.
TEST_F(DatabaseFileTest, WriteThatTakesNothingFailsTheSave) {
    static int writes;
    writes = 0;
    SystemCalls& calls = databaseSystemCalls();
    calls.write = [](int, const void*, std::size_t) -> ssize_t {
        ++writes;
        return 0;
    };
    writeFile(database(), "previous");
    Catalogue pharmacy;
    const bool saved = save(pharmacy, database());
    calls = realSystemCalls();
    EXPECT_FALSE(saved);
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(messages.str(), "Failed to write 16 bytes to output stream! Wrote 0\n" +
                                  database().string() +
                                  " was not saved (Input/output error); "
                                  "the previous file is unchanged\n");
    EXPECT_EQ(readFile(database()), "previous");
}

// ---- Owner, group and mode -----------------------------------------------------

// The temporary file has the previous file's owner, group and mode before the
// first byte of the catalogue goes in, and never more rights than 0600 before.
TEST_F(DatabaseFileTest, TemporaryFileHasThePreviousRightsBeforeItsFirstByte) {
    static std::vector<mode_t> modesAtWrite;
    static std::vector<gid_t> groupsAtWrite;
    modesAtWrite.clear();
    groupsAtWrite.clear();
    SystemCalls& calls = databaseSystemCalls();
    calls.write = [](int fd, const void* data, std::size_t size) {
        struct stat status {};
        ::fstat(fd, &status);
        modesAtWrite.push_back(status.st_mode & 07777);
        groupsAtWrite.push_back(status.st_gid);
        return realSystemCalls().write(fd, data, size);
    };
    writeFile(database(), "previous");
    ASSERT_EQ(::chmod(database().c_str(), 0640), 0);
    // As root, a group the file would not get by default.
    const gid_t group = fullRoot() ? unprivilegedId : ::getegid();
    ASSERT_EQ(::chown(database().c_str(), ::geteuid(), group), 0);

    Catalogue pharmacy;
    const bool saved = save(pharmacy, database());
    calls = realSystemCalls();
    ASSERT_TRUE(saved) << messages.str();
    // The catalogue's write, then the new ledger's, made with the same rights.
    EXPECT_EQ(modesAtWrite, (std::vector<mode_t>{0640, 0640}));
    EXPECT_EQ(groupsAtWrite, (std::vector<gid_t>{group, group}));
    struct stat after {};
    ASSERT_EQ(::stat(database().c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, 0640U);
    EXPECT_EQ(after.st_gid, group);
    EXPECT_EQ(readFile(database()), std::string(16, '\0'));
}

// Another run reclaiming stale temporaries can take this save's new temporary
// file before it is locked, remove it, and make its own under that name: the
// save must then neither write into nor rename the other run's file.
TEST_F(DatabaseFileTest, TemporaryFileTakenBeforeItIsLockedIsLeftToTheOtherRun) {
    static std::string temporary;
    static bool taken;
    temporary = database().string() + ".tmp";
    taken = false;
    SystemCalls& calls = databaseSystemCalls();
    calls.flock = [](int fd, int operation) {
        // The temporary's own lock, not the lock file's.
        if (!taken && fs::read_symlink("/proc/self/fd/" + std::to_string(fd)) == temporary) {
            taken = true;
            ::unlink(temporary.c_str());
            writeFile(temporary, "the other run's temporary file");
        }
        return realSystemCalls().flock(fd, operation);
    };
    writeFile(database(), encode(layout::twoDrugs()));
    Catalogue pharmacy;
    ASSERT_EQ(loadDatabase(pharmacy, database().string()).outcome, LoadOutcome::loaded);
    const bool saved = save(pharmacy, database());
    calls = realSystemCalls();
    ASSERT_TRUE(saved) << messages.str();
    EXPECT_TRUE(taken);
    EXPECT_EQ(readFile(database()), encode(layout::twoDrugs()));
    EXPECT_EQ(readFile(temporary), "the other run's temporary file");
    EXPECT_EQ(temporariesIn(folder.path()), std::vector<std::string>{"pharmacy.cereal.tmp"});
}

// Where the temporary file cannot be given the previous group (a group the
// user is not in), the file itself is kept: written in place after a copy.
TEST_F(DatabaseFileTest, GroupThatCannotBeGivenMakesTheSaveWriteInPlace) {
    SystemCalls& calls = databaseSystemCalls();
    calls.fchown = [](int, uid_t, gid_t) {
        errno = EPERM;
        return -1;
    };
    writeFile(database(), "previous");
    struct stat before {};
    ASSERT_EQ(::stat(database().c_str(), &before), 0);
    Catalogue pharmacy;
    const bool saved = save(pharmacy, database());
    calls = realSystemCalls();
    ASSERT_TRUE(saved) << messages.str();
    struct stat after {};
    ASSERT_EQ(::stat(database().c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(readFile(database()), encode(layout::Catalogue{}));
    const std::vector<std::string> backups = backupsIn(folder.path());
    ASSERT_EQ(backups.size(), 1U);
    EXPECT_EQ(readFile(folder / backups[0]), "previous");
    EXPECT_EQ(messages.str(), "The previous " + database().string() + " is kept as " +
                                  (folder / backups[0]).string() + "\n");
    EXPECT_TRUE(temporariesIn(folder.path()).empty());
}

// Where the file system makes no hard links the backup is a copy; where the
// rename onto the file is refused (the file is a mount point of its own) the
// save writes in place, after turning a backup made as a link into a copy.
TEST_F(DatabaseFileTest, FileSystemsWithoutLinksOrRenameOntoTheFileStillSave) {
    static int linkError;
    static int renameError;
    static std::string target;
    const std::string previous = encode(layout::twoDrugs());
    const struct {
        const char* name;
        int linkError;
        int renameError;
        bool load;
    } cases[] = {
        {"links refused (EPERM)", EPERM, 0, false},
        {"links refused (EOPNOTSUPP)", EOPNOTSUPP, 0, false},
        {"links refused (EXDEV)", EXDEV, 0, false},
        {"links refused (EMLINK)", EMLINK, 0, false},
        {"links refused (ENOSYS)", ENOSYS, 0, false},
        {"rename refused (EBUSY), file loaded", 0, EBUSY, true},
        {"rename refused (EXDEV), file loaded", 0, EXDEV, true},
        {"rename refused (EBUSY) after a backup made as a link", 0, EBUSY, false},
        {"rename and links refused (EXDEV)", EXDEV, EXDEV, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryDirectory work;
        const fs::path path = work / "pharmacy.cereal";
        writeFile(path, previous);
        struct stat before {};
        ASSERT_EQ(::stat(path.c_str(), &before), 0);
        linkError = c.linkError;
        renameError = c.renameError;
        target = path.string();
        std::ostringstream notices;
        DatabaseFile file(path.string(), "pharmacy", notices);
        Catalogue loadedCatalogue;
        if (c.load) {
            ASSERT_EQ(file.load(loadedCatalogue).outcome, LoadOutcome::loaded);
        }
        SystemCalls& calls = databaseSystemCalls();
        calls.link = [](const char* from, const char* to) {
            if (linkError != 0) {
                errno = linkError;
                return -1;
            }
            return realSystemCalls().link(from, to);
        };
        calls.rename = [](const char* from, const char* to) {
            if (renameError != 0 && to == target) {
                errno = renameError;
                return -1;
            }
            return realSystemCalls().rename(from, to);
        };
        Catalogue empty;
        const bool saved = file.save(empty);
        calls = realSystemCalls();
        ASSERT_TRUE(saved) << notices.str();
        EXPECT_EQ(readFile(path), encode(layout::Catalogue{}));
        struct stat after {};
        ASSERT_EQ(::stat(path.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino == before.st_ino, c.renameError != 0);
        EXPECT_EQ(after.st_nlink, 1U);
        const std::vector<std::string> backups = backupsIn(work.path());
        ASSERT_EQ(backups.size(), 1U);
        EXPECT_EQ(readFile(work / backups[0]), previous);
        EXPECT_EQ(fs::hard_link_count(work / backups[0]), 1U);
        EXPECT_EQ(notices.str(), "The previous " + path.string() + " is kept as " +
                                     (work / backups[0]).string() + "\n");
        EXPECT_TRUE(temporariesIn(work.path()).empty());
    }
}

// A backup copy is readable by no more users than the file it keeps: it has
// the file's group and mode, or, where that group cannot be given, the
// file's mode without the rights of group and others.
TEST_F(DatabaseFileTest, BackupCopyTakesTheGroupOrNoRightsBeyondTheOwner) {
    static bool groupRefused;
    // A group the copy would not get by default, where there is one.
    gid_t otherGroup = ::getegid();
    if (fullRoot()) {
        otherGroup = unprivilegedId;
    } else {
        std::vector<gid_t> groups(static_cast<std::size_t>(std::max(::getgroups(0, nullptr), 0)));
        groups.resize(static_cast<std::size_t>(
            std::max(::getgroups(static_cast<int>(groups.size()), groups.data()), 0)));
        for (const gid_t group : groups) {
            if (group != ::getegid()) {
                otherGroup = group;
            }
        }
    }
    const struct {
        const char* name;
        mode_t mode;
        bool refused;
        mode_t backupMode;
    } cases[] = {
        {"group given, 0640", 0640, false, 0640},  {"group given, 0604", 0604, false, 0604},
        {"group refused, 0640", 0640, true, 0600}, {"group refused, 0664", 0664, true, 0600},
        {"group refused, 0444", 0444, true, 0400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryDirectory work;
        const fs::path path = work / "pharmacy.cereal";
        writeFile(path, "previous");
        // A second link: the file is written in place, after a copy.
        fs::create_hard_link(path, work / "other name");
        ASSERT_EQ(::chown(path.c_str(), ::geteuid(), otherGroup), 0);
        ASSERT_EQ(::chmod(path.c_str(), c.mode | 0200), 0);
        groupRefused = c.refused;
        SystemCalls& calls = databaseSystemCalls();
        calls.fchown = [](int fd, uid_t owner, gid_t group) {
            if (groupRefused) {
                errno = EPERM;
                return -1;
            }
            return realSystemCalls().fchown(fd, owner, group);
        };
        std::ostringstream notices;
        Catalogue empty;
        const bool saved = DatabaseFile(path.string(), "pharmacy", notices).save(empty);
        calls = realSystemCalls();
        ASSERT_TRUE(saved) << notices.str();
        const std::vector<std::string> backups = backupsIn(work.path());
        ASSERT_EQ(backups.size(), 1U);
        EXPECT_EQ(readFile(work / backups[0]), "previous");
        struct stat backup {};
        ASSERT_EQ(::stat((work / backups[0]).c_str(), &backup), 0);
        EXPECT_EQ(backup.st_mode & 07777, c.backupMode | 0200);
        if (!c.refused) {
            EXPECT_EQ(backup.st_gid, otherGroup);
        }
    }
}

// Another program that writes the file while its backup copy is made (here:
// cuts it short as the copy begins) fails the save, and says so.
TEST_F(DatabaseFileTest, FileChangedDuringItsBackupCopyFailsTheSave) {
    static bool cut;
    cut = false;
    writeFile(database(), std::string(5000, 'p'));
    fs::create_hard_link(database(), folder / "other name");
    SystemCalls& calls = databaseSystemCalls();
    calls.pread = [](int fd, void* buffer, std::size_t size, off_t offset) {
        // The database file's, not the lock file's read of its count of saves.
        struct stat read {};
        if (!cut && ::fstat(fd, &read) == 0 && read.st_size == 5000) {
            cut = true;
            ::ftruncate(fd, 100); // another writer, through the same file
        }
        return realSystemCalls().pread(fd, buffer, size, offset);
    };
    Catalogue pharmacy;
    const bool saved = save(pharmacy, database());
    calls = realSystemCalls();
    EXPECT_FALSE(saved);
    EXPECT_EQ(messages.str(), database().string() +
                                  " was not saved (the file changed while a copy of it was "
                                  "made); the previous file is unchanged\n");
    EXPECT_EQ(readFile(database()), std::string(100, 'p'));
    EXPECT_TRUE(backupsIn(folder.path()).empty());
    EXPECT_TRUE(temporariesIn(folder.path()).empty());
}

// ---- Out of memory -------------------------------------------------------------

// A catalogue of about 1.2 MiB, so that the save hands its bytes over in more
// than one block; under AddressSanitizer a small one, as its runs of a save
// for every allocation would last minutes.
layout::Catalogue outOfMemoryCatalogue(char fill) {
    const std::size_t nameSize = underAddressSanitizer ? 16 : 400 * 1024;
    layout::Catalogue catalogue;
    for (int i = 0; i < 3; ++i) {
        layout::Description description;
        description.name = std::string(nameSize, fill) + std::to_string(i);
        description.lots = {{description.name, "L" + std::to_string(i), "m", "e", i}};
        catalogue.drugs.push_back(description);
    }
    return catalogue;
}

// For k = 1, 2, ... the k-th allocation of a save throws std::bad_alloc: the
// save fails with the reason, before anything is overwritten, and the file
// keeps every byte; once k passes the save's allocations, it saves.
TEST_F(DatabaseFileTest, OutOfMemoryAnywhereInASaveLeavesThePreviousFile) {
    const std::string previous = encode(outOfMemoryCatalogue('a'));
    const layout::Catalogue next = outOfMemoryCatalogue('b');
    for (const bool secondLink : {false, true}) {
        SCOPED_TRACE(secondLink ? "written in place" : "replaced by a rename");
        for (std::size_t k = 1;; ++k) {
            SCOPED_TRACE("allocation " + std::to_string(k) + " fails");
            TemporaryDirectory work;
            const fs::path path = work / "pharmacy.cereal";
            writeFile(path, previous);
            if (secondLink) {
                fs::create_hard_link(path, work / "other name");
            }
            std::ostringstream notices;
            DatabaseFile file(path.string(), "pharmacy", notices);
            Catalogue current;
            ASSERT_EQ(file.load(current).outcome, LoadOutcome::loaded);
            Catalogue replacement;
            loaded(replacement, next);
            failing_allocation::failAt(k);
            const bool saved = file.save(replacement);
            const bool failedOne = failing_allocation::made() >= k;
            failing_allocation::failAt(0);
            if (!failedOne) {
                ASSERT_TRUE(saved) << notices.str();
                EXPECT_TRUE(readFile(path) == encode(next));
                break;
            }
            if (saved) {
                // The allocation that failed was not one the save needed.
                EXPECT_TRUE(readFile(path) == encode(next));
                continue;
            }
            if (notices.str().find(" is saved, but ") != std::string::npos) {
                // It failed at the ledger's append, once the file was in place.
                EXPECT_TRUE(readFile(path) == encode(next));
                continue;
            }
            EXPECT_TRUE(readFile(path) == previous) << "the file holds the new catalogue";
            // A backup made before the failure holds the previous catalogue
            // too (its notice may itself have run out of memory).
            for (const std::string& backup : backupsIn(work.path())) {
                EXPECT_TRUE(readFile(work / backup) == previous) << backup;
            }
            EXPECT_TRUE(notices.str().ends_with(
                path.string() +
                " was not saved (Cannot allocate memory); the previous file is unchanged\n"))
                << notices.str();
            EXPECT_TRUE(temporariesIn(work.path()).empty());
        }
    }
}

// The same for a write command's save, whose lock, load and change come
// before the save itself: it fails with the reason and never ends the run.
TEST_F(DatabaseFileTest, OutOfMemoryInAWriteCommandsSaveLeavesThePreviousFile) {
    const std::string previous = encode(outOfMemoryCatalogue('a'));
    const layout::Catalogue next = outOfMemoryCatalogue('b');
    for (std::size_t k = 1;; ++k) {
        SCOPED_TRACE("allocation " + std::to_string(k) + " fails");
        TemporaryDirectory work;
        const fs::path path = work / "pharmacy.cereal";
        writeFile(path, previous);
        std::ostringstream notices;
        Catalogue catalogue;
        // Made before the seam counts: only the command's own allocations fail.
        const WriteCommandChange replace = [&](Catalogue& loadedCatalogue, const LoadResult&,
                                               std::vector<AddedLot>&) {
            loaded(loadedCatalogue, next);
            return WriteDecision::goAhead();
        };
        const std::string name = path.string();
        failing_allocation::failAt(k);
        const WriteResult result =
            saveFromWriteCommand(name, "pharmacy-db", catalogue, replace, notices);
        const bool failedOne = failing_allocation::made() >= k;
        failing_allocation::failAt(0);
        if (!failedOne || result.outcome == WriteOutcome::saved) {
            ASSERT_EQ(result.outcome, WriteOutcome::saved) << notices.str();
            EXPECT_TRUE(readFile(path) == encode(next));
            if (!failedOne) {
                break;
            }
            continue;
        }
        EXPECT_EQ(result.outcome, WriteOutcome::notSaved);
        if (notices.str().find(" is saved, but ") != std::string::npos) {
            // It failed at the ledger's append, once the file was in place.
            EXPECT_TRUE(readFile(path) == encode(next));
            continue;
        }
        EXPECT_TRUE(readFile(path) == previous) << "the file holds the new catalogue";
        EXPECT_TRUE(notices.str().ends_with(
            path.string() +
            " was not saved (Cannot allocate memory); the previous file is unchanged\n"))
            << notices.str();
        EXPECT_TRUE(temporariesIn(work.path()).empty());
    }
}

// ---- What a save may not replace ---------------------------------------------

struct SpecialFile {
    const char* name;
    std::function<void(const TemporaryDirectory&)> setUp;
    std::string err;
    std::function<void(const TemporaryDirectory&)> check;
    std::string made = ""; // a new entry of the folder besides the database file and backups
    bool backup = false;   // whether the previous content is kept under a backup name
    std::vector<std::string> reclaimed = {}; // stale temporary files the save removes
};

void runSpecialFileCases(const std::vector<SpecialFile>& cases) {
    const std::string saved = encode(layout::Catalogue{});
    for (const SpecialFile& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryDirectory work;
        c.setUp(work);
        std::set<std::string> entriesBefore = entriesOf(work.path());
        entriesBefore.insert("pharmacy.cereal");
        entriesBefore.insert("pharmacy.cereal.lock");
        if (!c.made.empty()) {
            entriesBefore.insert(c.made);
        }
        for (const std::string& name : c.reclaimed) {
            entriesBefore.erase(name);
        }

        // Whatever stands at the name (a link to nothing does not) is to be replaced.
        struct stat found {};
        const std::string notice =
            ::stat((work / "pharmacy.cereal").c_str(), &found) == 0 ? notReadNotice : "";
        const ProgramRun run = runProgram(work.path(), "n\n9\n11\n");
        EXPECT_EQ(run.out, startQuestion + menu + menu + closing);
        EXPECT_EQ(run.exitStatus, 0);
        const std::vector<std::string> backups = backupsIn(work.path());
        if (c.backup) {
            ASSERT_EQ(backups.size(), 1U);
            EXPECT_EQ(run.err, notice + backupNotice(backups[0]) + c.err);
            EXPECT_EQ(readFile(work / backups[0]), "previous");
            entriesBefore.insert(backups[0]);
        } else {
            EXPECT_TRUE(backups.empty());
            EXPECT_EQ(run.err, notice + c.err);
        }
        if (c.err.empty() && !fs::is_character_file(work / "pharmacy.cereal")) {
            EXPECT_EQ(readFile(work / "pharmacy.cereal"), saved);
        }
        c.check(work);
        if (c.err.empty()) {
            entriesBefore.insert("pharmacy.ledger"); // made by the save
        }
        EXPECT_EQ(entriesOf(work.path()), entriesBefore);
    }
}

// A save replaces the database file by renaming a finished copy over it only
// where the rename changes nothing else; whatever else the name leads to is
// written through the name, after its content is kept under a backup name,
// and files that are not the database's are left alone.
TEST_F(DatabaseFileTest, SaveLeavesWhatItMayNotReplaceAsItIs) {
    const std::string saved = encode(layout::Catalogue{});
    runSpecialFileCases({
        {"a file with a second hard link",
         [](const TemporaryDirectory& work) {
             writeFile(work / "pharmacy.cereal", "previous");
             fs::create_hard_link(work / "pharmacy.cereal", work / "other name");
         },
         "",
         [&saved](const TemporaryDirectory& work) {
             EXPECT_EQ(readFile(work / "other name"), saved);
             EXPECT_EQ(fs::hard_link_count(work / "pharmacy.cereal"), 2U);
         },
         "", true},
        {"a link to a file yet to be made",
         [](const TemporaryDirectory& work) {
             fs::create_symlink("made by the save", work / "pharmacy.cereal");
         },
         "",
         [&saved](const TemporaryDirectory& work) {
             EXPECT_TRUE(fs::is_symlink(work / "pharmacy.cereal"));
             EXPECT_EQ(readFile(work / "made by the save"), saved);
         },
         "made by the save"},
        {"a link into a folder that does not exist",
         [](const TemporaryDirectory& work) {
             fs::create_symlink("missing/file", work / "pharmacy.cereal");
         },
         failedFirstWrite + notSaved(std::strerror(ENOENT)),
         [](const TemporaryDirectory& work) {
             EXPECT_TRUE(fs::is_symlink(work / "pharmacy.cereal"));
             EXPECT_FALSE(fs::exists(work / "missing"));
         }},
        // A stale temporary file of the user's own is reclaimed; what is not
        // a plain file of the user's own stays.
        {"the temporary file's names taken already",
         [](const TemporaryDirectory& work) {
             writeFile(work / "pharmacy.cereal", "previous");
             writeFile(work / "pharmacy.cereal.tmp", "a save killed outright");
             fs::create_directory(work / "pharmacy.cereal.tmp1");
             writeFile(work / "victim", "somebody else's file");
             fs::create_symlink("victim", work / "pharmacy.cereal.tmp2");
             writeFile(work / "pharmacy.cereal.tmp3", "linked");
             fs::create_hard_link(work / "pharmacy.cereal.tmp3", work / "kept");
             writeFile(work / "pharmacy.cereal.tmp4", "old naming");
         },
         "",
         [](const TemporaryDirectory& work) {
             EXPECT_TRUE(fs::is_empty(work / "pharmacy.cereal.tmp1"));
             EXPECT_EQ(readFile(work / "victim"), "somebody else's file");
             EXPECT_TRUE(fs::is_symlink(work / "pharmacy.cereal.tmp2"));
             EXPECT_EQ(readFile(work / "pharmacy.cereal.tmp3"), "linked");
         },
         "",
         true,
         {"pharmacy.cereal.tmp", "pharmacy.cereal.tmp4"}},
    });
}

TEST_F(DatabaseFileTest, SaveLeavesAnotherUsersFileAndADeviceAsTheyAre) {
    if (!fullRoot()) {
        GTEST_SKIP() << "making another user's file and a device node needs root with the right "
                        "to switch users";
    }
    runSpecialFileCases({
        {"a file of another user",
         [](const TemporaryDirectory& work) {
             writeFile(work / "pharmacy.cereal", "previous");
             ASSERT_EQ(::chown((work / "pharmacy.cereal").c_str(), unprivilegedId, unprivilegedId),
                       0);
         },
         "",
         [](const TemporaryDirectory& work) {
             struct stat status {};
             ASSERT_EQ(::stat((work / "pharmacy.cereal").c_str(), &status), 0);
             EXPECT_EQ(status.st_uid, unprivilegedId);
             EXPECT_EQ(status.st_gid, unprivilegedId);
         },
         "", true},
        {"a link to a device",
         [](const TemporaryDirectory& work) {
             ASSERT_EQ(::mknod((work / "null").c_str(), S_IFCHR | 0666, ::makedev(1, 3)), 0);
             fs::create_symlink("null", work / "pharmacy.cereal");
         },
         "",
         [](const TemporaryDirectory& work) {
             EXPECT_TRUE(fs::is_character_file(work / "null"));
             EXPECT_TRUE(fs::is_symlink(work / "pharmacy.cereal"));
             EXPECT_EQ(readFile(work / "pharmacy.cereal"), "");
         }},
        {"another user's temporary file",
         [](const TemporaryDirectory& work) {
             writeFile(work / "pharmacy.cereal", "previous");
             writeFile(work / "pharmacy.cereal.tmp", "theirs");
             ASSERT_EQ(
                 ::chown((work / "pharmacy.cereal.tmp").c_str(), unprivilegedId, unprivilegedId),
                 0);
         },
         "",
         [](const TemporaryDirectory& work) {
             EXPECT_EQ(readFile(work / "pharmacy.cereal.tmp"), "theirs");
         },
         "", true},
    });
}

// Run as a user that file permissions bind (as `nobody` when the tests run as
// root): the save may write what that user may write, and no more.
TEST_F(DatabaseFileTest, PermissionsBindTheSaveAsTheyBindTheUser) {
    if (!unprivilegedRunsPossible()) {
        GTEST_SKIP() << "running as root without the right to become an unprivileged user";
    }
    const std::string previous = encode(smallCatalogue());
    layout::Catalogue emptied = smallCatalogue();
    emptied.drugs.clear();
    const std::string reportMessage = "Out of stock file has been set up\n";
    const struct {
        const char* name;
        fs::perms folderMode;
        bool fileExists;
        fs::perms fileMode;
        const char* input;
        std::string out;
        std::string err;
        std::string fileAfter;
    } cases[] = {
        {"a read-only file in a writable folder", fs::perms::all, true,
         fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read,
         "y\n6\nName\n9\n11\n",
         startQuestion + menu + "Please enter a drug name\n" + menu + menu + closing,
         failedFirstWrite + notSaved(std::strerror(EACCES)), previous},
        {"a writable file in a read-only folder", fs::perms(0555), true, fs::perms(0644),
         "y\n6\nName\n9\n11\n",
         startQuestion + menu + "Please enter a drug name\n" + menu + menu + closing,
         "No lock file pharmacy.cereal.lock could be made ("s + std::strerror(EACCES) +
             "); pharmacy.cereal is saved without its lock\n"
             "No copy of pharmacy.cereal could be kept (" +
             std::strerror(EACCES) +
             "); it is written in place\n"
             "No ledger pharmacy.ledger can be made (" +
             std::strerror(EACCES) + "); the changes saved are not recorded\n",
         encode(emptied)},
        {"a folder that cannot be listed, quit and save", fs::perms(0333), false, fs::perms::none,
         "n\n10\n", startQuestion + menu + reportMessage + closing, "",
         encode(layout::Catalogue{})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryDirectory work;
        fs::create_directory(work / "out_of_stock");
        fs::permissions(work / "out_of_stock", fs::perms::all);
        if (c.fileExists) {
            writeFile(work / "pharmacy.cereal", previous);
            fs::permissions(work / "pharmacy.cereal", c.fileMode);
            // Run as root, the writable file is the unprivileged user's own;
            // the read-only one stays root's.
            if (::geteuid() == 0 && (c.fileMode & fs::perms::owner_write) != fs::perms::none) {
                ASSERT_EQ(
                    ::chown((work / "pharmacy.cereal").c_str(), unprivilegedId, unprivilegedId), 0);
            }
        }
        fs::permissions(work.path(), c.folderMode);

        RunOptions options;
        options.unprivileged = true;
        const ProgramRun run = runProgram(work.path(), c.input, options);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(run.exitStatus, 0);
        EXPECT_EQ(readFile(work / "pharmacy.cereal"), c.fileAfter);
        fs::permissions(work.path(), fs::perms::owner_all, fs::perm_options::add);
        std::set<std::string> entries{"out_of_stock", "pharmacy.cereal"};
        if (c.folderMode != fs::perms(0555)) {
            entries.insert("pharmacy.cereal.lock"); // where the folder takes a new file
            if (c.err.empty()) {
                entries.insert("pharmacy.ledger"); // and the save is made
            }
        }
        EXPECT_EQ(entriesOf(work.path()), entries);
    }
}

// ---- Backups of versions this run did not see ----------------------------------

// A file the run did not read is kept under a backup name as it is replaced;
// one another run saved since the run read it is read again and merged with
// the run's changes (here none), so nothing of it needs a backup.
TEST_F(DatabaseFileTest, VersionThisRunDidNotSeeIsKeptOrMerged) {
    const std::string previous = encode(layout::twoDrugs());
    const std::string saved = encode(layout::Catalogue{});
    const std::string emptied = encode(layout::Catalogue{"shop", {}});
    const struct {
        const char* name;
        // Between the load (or none) and the save.
        std::function<void(DatabaseFile&, Catalogue&, const fs::path&)> before;
        bool backup;
        const std::string& after; // the file after the save
    } cases[] = {
        {"not loaded", [](DatabaseFile&, Catalogue&, const fs::path&) {}, true, saved},
        {"loaded", [](DatabaseFile& file, Catalogue& p, const fs::path&) { file.load(p); }, false,
         emptied},
        {"loaded and saved, saved again",
         [](DatabaseFile& file, Catalogue& p, const fs::path&) {
             file.load(p);
             file.save(p);
         },
         false, emptied},
        {"loaded, then replaced by another file",
         [&previous](DatabaseFile& file, Catalogue& p, const fs::path& path) {
             file.load(p);
             writeFile(path.string() + ".restored", previous);
             fs::rename(path.string() + ".restored", path);
         },
         false, previous},
        {"loaded, then written to in place",
         [](DatabaseFile& file, Catalogue& p, const fs::path& path) {
             file.load(p);
             std::ofstream(path, std::ios::app) << "more";
         },
         false, previous},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryDirectory work;
        const fs::path path = work / "pharmacy.cereal";
        writeFile(path, previous);
        std::ostringstream notices;
        DatabaseFile file(path.string(), "pharmacy", notices);
        Catalogue catalogue;
        c.before(file, catalogue, path);
        if (&c.after == &emptied) {
            // Emptied by the run itself.
            while (!catalogue.getCatalogue().empty()) {
                catalogue.removeDescriptions(catalogue.getCatalogue().front().getName());
            }
        }
        const std::string before = readFile(path);
        ASSERT_TRUE(file.save(catalogue));
        EXPECT_EQ(readFile(path), c.after);
        const std::vector<std::string> backups = backupsIn(work.path());
        if (c.backup) {
            ASSERT_EQ(backups.size(), 1U);
            EXPECT_EQ(notices.str(), "The previous " + path.string() + " is kept as " +
                                         (work / backups[0]).string() + "\n");
            EXPECT_EQ(readFile(work / backups[0]), before);
        } else {
            EXPECT_EQ(notices.str(), "");
            EXPECT_TRUE(backups.empty());
        }
        // What this run saved is a version it knows.
        notices.str("");
        ASSERT_TRUE(file.save(catalogue));
        EXPECT_EQ(notices.str(), "");
        EXPECT_EQ(readFile(path), c.after);
    }
}

TEST_F(DatabaseFileTest, BackupNamesThatAreTakenGetANumber) {
    writeFile(database(), "first");
    Catalogue pharmacy;
    for (const char* content : {"second", "third"}) {
        ASSERT_TRUE(save(pharmacy, database()));
        writeFile(database(), content);
    }
    // Saves within one second share the stamp; the second name then has a number.
    const std::vector<std::string> backups = backupsIn(folder.path());
    ASSERT_EQ(backups.size(), 2U);
    std::vector<std::string> announced = announcedBackups(messages.str());
    std::ranges::sort(announced);
    EXPECT_EQ(announced, backups);
    if (backups[0].substr(0, 31) == backups[1].substr(0, 31)) {
        EXPECT_TRUE(backups[0].ends_with("-1.bak")) << backups[0];
    }
    std::set<std::string> contents;
    for (const std::string& name : backups) {
        contents.insert(readFile(folder / name));
    }
    EXPECT_EQ(contents, (std::set<std::string>{"first", "second"}));
}

// A save killed after it kept the previous version as a second link and
// before its rename leaves the file linked to that backup. The next save
// takes it for one link: it renames (links 1 again), and the backup keeps
// what it held instead of taking the new catalogue too.
TEST_F(DatabaseFileTest, SaveKilledBetweenItsBackupAndItsRenameLeavesTheNextSaveAtomic) {
    const std::string previous = encode(layout::twoDrugs());
    const std::string saved = encode(layout::Catalogue{});
    for (const bool loadFirst : {false, true}) {
        SCOPED_TRACE(loadFirst ? "the next run loads the file" : "the next run loads nothing");
        TemporaryDirectory work;
        const fs::path path = work / "pharmacy.cereal";
        writeFile(path, previous);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            databaseSystemCalls().rename = [](const char*, const char*) {
                ::raise(SIGKILL);
                return -1;
            };
            std::ostringstream ignored;
            DatabaseFile file(path.string(), "pharmacy", ignored);
            Catalogue empty;
            file.save(empty);
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        const std::vector<std::string> backups = backupsIn(work.path());
        ASSERT_EQ(backups.size(), 1U);
        ASSERT_EQ(fs::hard_link_count(path), 2U);

        std::ostringstream notices;
        DatabaseFile file(path.string(), "pharmacy", notices);
        Catalogue pharmacy;
        if (loadFirst) {
            ASSERT_EQ(file.load(pharmacy).outcome, LoadOutcome::loaded);
            EXPECT_EQ(catalogueOf(pharmacy), layout::twoDrugs());
        }
        Catalogue empty;
        ASSERT_TRUE(file.save(empty)) << notices.str();
        EXPECT_EQ(readFile(path), saved);
        EXPECT_EQ(fs::hard_link_count(path), 1U);
        EXPECT_EQ(backupsIn(work.path()), backups);
        EXPECT_EQ(readFile(work / backups[0]), previous);
        EXPECT_EQ(fs::hard_link_count(work / backups[0]), 1U);
        EXPECT_EQ(notices.str(), loadFirst ? ""
                                           : "The previous " + path.string() + " is kept as " +
                                                 (work / backups[0]).string() + "\n");
        EXPECT_TRUE(temporariesIn(work.path()).empty());
    }
}

// A file whose second link only looks like a backup is no backup of this
// program's: it is written in place, as any file with another link.
TEST_F(DatabaseFileTest, SecondLinkNamedLikeNoBackupKeepsTheSaveInPlace) {
    for (const char* other :
         {"pharmacy.cereal.2024-01-01.bak", "pharmacy.cereal.20240101-1200.bak",
          "pharmacy.cereal.20240101-120000-.bak", "other.20240101-120000.bak"}) {
        SCOPED_TRACE(other);
        TemporaryDirectory work;
        const fs::path path = work / "pharmacy.cereal";
        writeFile(path, "previous");
        fs::create_hard_link(path, work / other);
        std::ostringstream notices;
        DatabaseFile file(path.string(), "pharmacy", notices);
        Catalogue empty;
        ASSERT_TRUE(file.save(empty)) << notices.str();
        EXPECT_EQ(readFile(work / other), encode(layout::Catalogue{}));
        EXPECT_EQ(fs::hard_link_count(path), 2U);
    }
}

// The ledger's room for a save's entries is reserved before the file is
// replaced: a disk too full for them fails the save with the file as it was
// and the changes kept; a file system that reserves nothing lets it go on.
TEST_F(DatabaseFileTest, ADiskWithoutRoomForTheLedgerFailsTheSaveBeforeTheFile) {
    const struct {
        const char* name;
        int error;
        bool saved;
    } cases[] = {{"no room", ENOSPC, false}, {"no reservation", EOPNOTSUPP, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        static int error;
        error = c.error;
        const std::string before = encode(layout::twoDrugs());
        writeFile(database(), before);
        messages.str("");
        DatabaseFile file(database().string(), "pharmacy", messages);
        Catalogue pharmacy;
        file.load(pharmacy);
        pharmacy.removeDescriptions("Aspirin");
        databaseSystemCalls().reserveBeyond = [](int, off_t, off_t) {
            errno = error;
            return -1;
        };
        const bool saved = file.save(pharmacy);
        databaseSystemCalls() = realSystemCalls();
        EXPECT_EQ(saved, c.saved) << messages.str();
        if (c.saved) {
            EXPECT_NE(readFile(database()), before);
            continue;
        }
        EXPECT_EQ(messages.str(), database().string() + " was not saved (its ledger " +
                                      (folder / "pharmacy.ledger").string() +
                                      " has no room for the entries: " + std::strerror(ENOSPC) +
                                      "); the previous file is unchanged\n");
        EXPECT_EQ(readFile(database()), before);
        EXPECT_FALSE(fs::exists(folder / "pharmacy.ledger"));
        // The changes are kept: the next save, with room, records them.
        ASSERT_TRUE(file.save(pharmacy)) << messages.str();
        EXPECT_NE(readFile(folder / "pharmacy.ledger").find("\"remove-drug\",\"drug\":\"Aspirin\""),
                  std::string::npos);
        fs::remove(folder / "pharmacy.ledger");
    }
}

// Where a save cannot make a file beside the database file (its lock file, its
// temporary, its ledger), a folder that takes no new file lets it go on
// without that file, saying so; a full disk fails it with the disk's reason
// before anything is written, the changes kept for a save that has room.
TEST_F(DatabaseFileTest, AFullDiskFailsTheSaveWhereAFolderThatTakesNoNewFileLetsItGoOn) {
    const std::string path = database().string();
    const std::string lockFile = path + ".lock";
    const std::string ledger = (folder / "pharmacy.ledger").string();
    const auto failed = [&](const std::string& reason) {
        return path + " was not saved (" + reason + "); the previous file is unchanged\n";
    };
    const struct {
        const char* name;
        const char* made; // how the name of the file that cannot be made ends
        int error;
        bool saved;
        std::string said;
    } cases[] = {
        {"the lock file on a full disk", ".lock", ENOSPC, false,
         failed("its lock file " + lockFile + " cannot be opened: " + std::strerror(ENOSPC))},
        {"the lock file over quota", ".lock", EDQUOT, false,
         failed("its lock file " + lockFile + " cannot be opened: " + std::strerror(EDQUOT))},
        {"the lock file in a read-only folder", ".lock", EROFS, true,
         "No lock file " + lockFile + " could be made (" + std::strerror(EROFS) + "); " + path +
             " is saved without its lock\n"},
        {"the temporary on a full disk", ".tmp", ENOSPC, false,
         failedFirstWrite + failed(std::strerror(ENOSPC))},
        {"the temporary in a read-only folder", ".tmp", EROFS, true,
         "No copy of " + path + " could be kept (" + std::strerror(EROFS) +
             "); it is written in place\n"},
        {"the ledger on a full disk", ".ledger", ENOSPC, false,
         failed("its ledger " + ledger + " cannot be opened: " + std::strerror(ENOSPC))},
        {"the ledger in a read-only folder", ".ledger", EROFS, true,
         "No ledger " + ledger + " can be made (" + std::strerror(EROFS) +
             "); the changes saved are not recorded\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        static const char* made;
        static int error;
        made = c.made;
        error = c.error;
        const std::string before = encode(layout::twoDrugs());
        writeFile(database(), before);
        messages.str("");
        // From before the load, which makes the lock file otherwise.
        databaseSystemCalls().open = [](const char* name, int flags, mode_t mode) {
            if ((flags & O_CREAT) != 0 && std::string_view(name).find(made) != std::string::npos) {
                errno = error;
                return -1;
            }
            return realSystemCalls().open(name, flags, mode);
        };
        DatabaseFile file(path, "pharmacy", messages);
        Catalogue pharmacy;
        file.load(pharmacy);
        pharmacy.removeDescriptions("Aspirin");
        const bool saved = file.save(pharmacy);
        databaseSystemCalls() = realSystemCalls();
        EXPECT_EQ(saved, c.saved);
        EXPECT_EQ(messages.str(), c.said);
        EXPECT_TRUE(temporariesIn(folder.path()).empty());
        if (c.saved) {
            EXPECT_NE(readFile(database()), before);
        } else {
            EXPECT_EQ(readFile(database()), before);
            EXPECT_FALSE(fs::exists(ledger));
            // The changes are kept: the next save, with room, records them.
            ASSERT_TRUE(file.save(pharmacy)) << messages.str();
            EXPECT_NE(readFile(ledger).find("\"remove-drug\",\"drug\":\"Aspirin\""),
                      std::string::npos);
        }
        fs::remove_all(folder.path());
        fs::create_directory(folder.path());
    }
}

// A write command's save tells what became of it: saved, its ledger's lines
// naming the program it was given; refused by its change, with the change's
// own code, whatever it is (0 too), nothing written; or not saved, and why.
TEST_F(DatabaseFileTest, AWriteCommandsSaveTellsWhatBecameOfIt) {
    const std::string path = database().string();
    const std::string ledger = (folder / "pharmacy.ledger").string();
    const std::string before = encode(layout::twoDrugs());
    layout::Catalogue withoutAspirin = layout::twoDrugs();
    withoutAspirin.drugs.erase(withoutAspirin.drugs.begin());
    const auto failed = [&](const std::string& reason) {
        return path + " was not saved (" + reason + "); the previous file is unchanged\n";
    };
    const struct {
        const char* name;
        std::function<void()> setUp;
        WriteDecision decision;
        WriteResult result;
        std::string said;
        std::string after;
    } cases[] = {
        {"saved",
         [] {},
         WriteDecision::goAhead(),
         {WriteOutcome::saved},
         "",
         encode(withoutAspirin)},
        {"refused", [] {}, WriteDecision::refuse(7), {WriteOutcome::refused, 7}, "", before},
        {"refused with the code 0",
         [] {},
         WriteDecision::refuse(0),
         {WriteOutcome::refused, 0},
         "",
         before},
        {"no lock: a lock file of two links",
         [&] {
             writeFile(path + ".lock", "");
             fs::create_hard_link(path + ".lock", folder / "other");
         },
         WriteDecision::goAhead(),
         {WriteOutcome::notSaved},
         failed("its lock file " + path + ".lock is not the program's own: it has 2 links"),
         before},
        {"the save fails: a full disk for its temporary",
         [] {
             databaseSystemCalls().open = [](const char* name, int flags, mode_t mode) {
                 if ((flags & O_CREAT) != 0 && std::string_view(name).ends_with(".tmp")) {
                     errno = ENOSPC;
                     return -1;
                 }
                 return realSystemCalls().open(name, flags, mode);
             };
         },
         WriteDecision::goAhead(),
         {WriteOutcome::notSaved},
         failedFirstWrite + failed(std::strerror(ENOSPC)),
         before},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(database(), before);
        messages.str("");
        c.setUp();
        Catalogue catalogue;
        const WriteResult result = saveFromWriteCommand(
            path, "restock", catalogue,
            [&](Catalogue& loaded, const LoadResult&, std::vector<AddedLot>&) {
                loaded.removeDescriptions("Aspirin");
                return c.decision;
            },
            messages);
        databaseSystemCalls() = realSystemCalls();
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(messages.str(), c.said);
        EXPECT_EQ(readFile(database()), c.after);
        if (result.outcome == WriteOutcome::saved) {
            EXPECT_NE(readFile(ledger).find(R"("program":"restock")"), std::string::npos);
        } else {
            EXPECT_FALSE(fs::exists(ledger));
        }
        fs::remove_all(folder.path());
        fs::create_directory(folder.path());
    }
}

} // namespace
