// End of input at every point: one session that goes through every menu
// choice and every prompt is cut after each of its bytes, and the program is
// run on every cut. Each run must end; a cut before the final choice stops at
// the next menu read with "Stream has been closed" and saves nothing.

#include "expected_output.h"
#include "file_layout.h"
#include "run_program.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Start-up answer, then choices 0 to 9 with all their answers (the drug entry
// with a retried quantity in its composition loop) and an invalid choice.
const std::string sessionBody = "y\n0\n" + layout::paracetamolEntry +
                                "2\n"
                                "3\nParacetamol\n"
                                "4\nLab A\n"
                                // A lot far from expiring: the sale takes from it.
                                "5\nParacetamol\nP1\n2024/01/01\n2096/01/01\n10\n"
                                "6\nIbuprofen\n"
                                "7\nAspirin\nL1\n"
                                "8\nParacetamol\n4\n"
                                "12\n"
                                "9\n";

struct CutRun {
    ProgramRun run;
    std::string database;       // pharmacy.cereal after the run
    bool temporaryLeft = false; // pharmacy.cereal.tmp after the run
    std::size_t reports = 0;    // files in out_of_stock/ after the run
};

class EndOfInput : public ::testing::Test {
protected:
    // Runs the program on every cut session.substr(0, n), n from 0 to its
    // size, a few runs at a time, each in a fresh folder holding the database.
    static std::vector<CutRun> runCuts(const std::string& session) {
        std::vector<CutRun> runs(session.size() + 1);
        RunOptions options;
        options.timeout = std::chrono::seconds(10);
        std::atomic<std::size_t> next = 0;
        auto worker = [&] {
            for (std::size_t i = next++; i < runs.size(); i = next++) {
                TemporaryDirectory folder;
                fs::create_directory(folder / "out_of_stock");
                writeFile(folder / "pharmacy.cereal", database);
                CutRun& cut = runs[i];
                cut.run = runProgram(folder.path(), session.substr(0, i), options);
                cut.database = readFile(folder / "pharmacy.cereal");
                cut.temporaryLeft = fs::exists(folder / "pharmacy.cereal.tmp");
                cut.reports = static_cast<std::size_t>(std::distance(
                    fs::directory_iterator(folder / "out_of_stock"), fs::directory_iterator()));
            }
        };
        std::vector<std::jthread> workers(std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
        for (std::jthread& thread : workers) {
            thread = std::jthread(worker);
        }
        workers.clear(); // joins
        return runs;
    }

    // The database file the session loads: Aspirin with lots L1 and L2, and
    // Ibuprofen.
    static inline const std::string database = layout::encode(layout::twoDrugs());
};

// The cut shown with its line breaks visible, for failure messages.
std::string withVisibleLineBreaks(const std::string& input) {
    std::string text;
    for (char c : input) {
        text += c == '\n' ? std::string("\\n") : std::string(1, c);
    }
    return text;
}

std::string lastBytes(const std::string& output) {
    return output.substr(output.size() - std::min<std::size_t>(200, output.size()));
}

struct Ending {
    std::string choice;          // the final choice, with its line break
    std::string_view finalLines; // the output of its pass
    std::size_t reports;         // out-of-stock reports it writes
};

void PrintTo(const Ending& ending, std::ostream* out) {
    *out << withVisibleLineBreaks(ending.choice);
}

class EveryCut : public EndOfInput, public ::testing::WithParamInterface<Ending> {};

TEST_P(EveryCut, EndsWithTheFinalChoiceOrClosedStream) {
    const Ending& ending = GetParam();
    const std::string session = sessionBody + ending.choice;
    const std::size_t finalChoiceRead = sessionBody.size() + ending.choice.size() - 1;
    const std::size_t saveRead = sessionBody.size() - 1; // the "9" of the last body line

    const std::vector<CutRun> runs = runCuts(session);
    // The whole session shows what choice 9 saves; the final choice saves the
    // same catalogue again, or nothing.
    const std::string savedAtNine = runs.back().database;
    ASSERT_NE(savedAtNine, database);
    for (std::size_t length = 0; length < runs.size(); ++length) {
        const CutRun& cut = runs[length];
        SCOPED_TRACE("input cut after " + std::to_string(length) +
                     " bytes: " + withVisibleLineBreaks(session.substr(0, length)));
        ASSERT_FALSE(cut.run.timedOut);
        ASSERT_EQ(cut.run.signal, 0);
        const bool reachedFinal = length >= finalChoiceRead;
        if (reachedFinal) {
            EXPECT_EQ(cut.run.exitStatus, 0);
            EXPECT_EQ(cut.run.err, "");
            EXPECT_TRUE(cut.run.out.ends_with(std::string(ending.finalLines) + closing))
                << lastBytes(cut.run.out);
        } else {
            // Stopped at the next menu read, whatever prompt the cut fell in.
            EXPECT_EQ(cut.run.exitStatus, 1);
            EXPECT_EQ(cut.run.err, streamClosed);
            EXPECT_TRUE(cut.run.out.ends_with(menu + closing)) << lastBytes(cut.run.out);
        }
        // Only a choice that was read saves; the cut paths save nothing more.
        EXPECT_EQ(cut.database, length >= saveRead ? savedAtNine : database);
        EXPECT_FALSE(cut.temporaryLeft);
        EXPECT_EQ(cut.reports, reachedFinal ? ending.reports : 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(FinalChoice, EveryCut,
                         ::testing::Values(Ending{"10\n", reportWritten, 1},
                                           Ending{"11\n", menu, 0}),
                         [](const auto& info) {
                             return info.param.choice == "10\n" ? std::string("QuitAndSave")
                                                                : std::string("QuitWithoutSaving");
                         });

// An endless line on standard input (a program that never stops writing, or
// /dev/zero) ends the run as the end of input there would, within a memory
// limit far below what the line would take: none of it is an answer.
TEST(EndlessLine, IsTheEndOfInputWithinLittleMemory) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "RLIMIT_AS does not work under AddressSanitizer";
#endif
    const struct {
        const char* what;
        std::string before; // the answers that come first
        char fill;          // the endless line's byte
    } cases[] = {
        {"at the first question, bytes zero", "", '\0'},
        {"a choice, then an endless word", "n\n", 'x'},
        {"a drug name without end", "n\n0\n", 'x'},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TemporaryDirectory folder;
        const ProgramRun expected = runProgram(folder.path(), c.before);
        ASSERT_FALSE(expected.timedOut);

        int ends[2];
        ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        const pid_t writer = ::fork();
        ASSERT_GE(writer, 0);
        if (writer == 0) {
            // Writes until the reader is gone (EPIPE, SIGPIPE ignored).
            ::signal(SIGPIPE, SIG_IGN);
            ::close(ends[0]);
            const std::string block(1 << 16, c.fill);
            if (::write(ends[1], c.before.data(), c.before.size()) >= 0) {
                while (::write(ends[1], block.data(), block.size()) > 0) {
                }
            }
            ::_exit(0);
        }
        ::close(ends[1]);
        RunOptions options;
        options.inputDescriptor = ends[0];
        options.addressSpaceLimit = 256ULL << 20;
        const ProgramRun run = runProgram(folder.path(), "", options);
        ::close(ends[0]);
        int status = 0;
        ::waitpid(writer, &status, 0);
        ASSERT_FALSE(run.timedOut);
        EXPECT_EQ(run.out, expected.out);
        EXPECT_EQ(run.err, expected.err);
        EXPECT_EQ(run.exitStatus, expected.exitStatus);
        EXPECT_EQ(run.signal, 0);
    }
}

} // namespace
