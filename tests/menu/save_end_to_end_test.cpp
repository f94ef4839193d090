// Saves of the built program under what a user's session meets: signals
// arriving during a save, a run killed outright, a FIFO or a socket in the
// database file's place, and a file that this run did not load or that
// changed on disk since.
#include "catalogue_layout.h"
#include "expected_output.h"
#include "file_layout.h"
#include "run_program.h"
#include "store/catalogue.h"
#include "store/database_file.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

using layout::encode;

std::vector<std::string> entriesLike(const fs::path& folder, const std::regex& pattern) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (std::regex_match(entry.path().filename().string(), pattern)) {
            names.push_back(entry.path().filename().string());
        }
    }
    return names;
}

std::vector<std::string> temporariesIn(const fs::path& folder) {
    return entriesLike(folder, std::regex(R"(pharmacy\.cereal\.tmp\d*)"));
}

std::vector<std::string> backupsIn(const fs::path& folder) {
    return entriesLike(folder, std::regex(R"(pharmacy\.cereal\.\d{8}-\d{6}(-\d+)?\.bak)"));
}

// Waits, within a generous limit, until `ready` holds; whether it did is returned.
template <class Condition> bool waitFor(Condition ready) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!ready()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
    return true;
}

std::uintmax_t sizeOrZeroOf(const fs::path& path) {
    std::error_code error;
    const std::uintmax_t size = fs::file_size(path, error);
    return error ? 0 : size;
}

// The file's bytes in one read: the files here are tens of megabytes.
std::string contentOf(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::string bytes(sizeOrZeroOf(path), '\0');
    file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(file.gcount()));
    return bytes;
}

// A catalogue whose save writes tens of megabytes, and the same without Ibuprofen.
struct LargeCatalogue {
    layout::Catalogue before = layout::twoDrugs();
    layout::Catalogue after;
    LargeCatalogue() {
        before.label = std::string(16 << 20, 'L');
        after = before;
        after.drugs.pop_back();
    }
};

const LargeCatalogue& large() {
    static const LargeCatalogue catalogue;
    return catalogue;
}

// ---- Signals during a save -------------------------------------------------------

// The signal is sent once the save's temporary file holds `fraction` of the
// new file: the save finishes, and then the signal ends the run.
TEST(SaveUnderSignals, SignalDuringASaveWaitsForItsEnd) {
    const std::string before = encode(large().before);
    const std::string after = encode(large().after);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        for (const double fraction : {0.0, 0.5, 0.9}) {
            SCOPED_TRACE(std::string(strsignal(signal)) + " at " + std::to_string(fraction));
            TemporaryDirectory work;
            writeFile(work / "pharmacy.cereal", before);
            RunningProgram program(work.path());
            program.type("y\n6\nIbuprofen\n9\n");
            const fs::path temporary = work / "pharmacy.cereal.tmp";
            const auto threshold = static_cast<std::uintmax_t>(fraction * double(after.size()));
            // Either the save is seen under way, or it is already over.
            ASSERT_TRUE(waitFor([&] {
                return (fs::exists(temporary) && sizeOrZeroOf(temporary) >= threshold) ||
                       sizeOrZeroOf(work / "pharmacy.cereal") == after.size();
            }));
            program.signal(signal);
            const ProgramRun run = program.finish();
            EXPECT_FALSE(run.timedOut);
            EXPECT_EQ(run.signal, signal);
            EXPECT_EQ(run.err, "");
            EXPECT_TRUE(contentOf(work / "pharmacy.cereal") == after) << "not the new catalogue";
            EXPECT_TRUE(temporariesIn(work.path()).empty());

            // The next run loads it and saves it as any other.
            const ProgramRun next = runProgram(work.path(), "y\n9\n11\n");
            EXPECT_EQ(next.err, "");
            EXPECT_EQ(next.exitStatus, 0);
            EXPECT_TRUE(contentOf(work / "pharmacy.cereal") == after);
            EXPECT_TRUE(temporariesIn(work.path()).empty());
            EXPECT_TRUE(backupsIn(work.path()).empty());
        }
    }
}

// SIGKILL cannot wait: the previous file stays whole, and the temporary file
// it leaves is reclaimed by the next save.
TEST(SaveUnderSignals, KilledSaveLeavesThePreviousFileAndTheNextSaveReclaimsItsTemporary) {
    const std::string before = encode(large().before);
    const std::string after = encode(large().after);
    TemporaryDirectory work;
    writeFile(work / "pharmacy.cereal", before);
    RunningProgram program(work.path());
    program.type("y\n6\nIbuprofen\n9\n");
    const fs::path temporary = work / "pharmacy.cereal.tmp";
    const bool seenUnderWay = waitFor([&] {
        return sizeOrZeroOf(temporary) >= after.size() / 4 ||
               sizeOrZeroOf(work / "pharmacy.cereal") == after.size();
    });
    ASSERT_TRUE(seenUnderWay);
    const bool killedUnderWay = fs::exists(temporary);
    program.signal(SIGKILL);
    const ProgramRun run = program.finish();
    EXPECT_EQ(run.signal, SIGKILL);
    const std::string left = contentOf(work / "pharmacy.cereal");
    EXPECT_TRUE(left == before || left == after) << "neither the old nor the new catalogue";
    if (killedUnderWay) {
        EXPECT_TRUE(left == before);
        EXPECT_EQ(temporariesIn(work.path()), std::vector<std::string>{"pharmacy.cereal.tmp"});
    }

    const ProgramRun next = runProgram(work.path(), "y\n9\n11\n");
    EXPECT_EQ(next.err, "");
    EXPECT_EQ(next.exitStatus, 0);
    EXPECT_TRUE(contentOf(work / "pharmacy.cereal") == left);
    EXPECT_TRUE(temporariesIn(work.path()).empty());
}

// A file with another link is written in place after a copy of it is kept:
// SIGKILL during the copy leaves the file whole and no cut copy under a
// backup's name; the copy's temporary file is reclaimed by the next save.
TEST(SaveUnderSignals, KilledWhileKeepingACopyLeavesNoCutBackup) {
    const std::string before = encode(large().before);
    TemporaryDirectory work;
    writeFile(work / "pharmacy.cereal", before);
    fs::create_hard_link(work / "pharmacy.cereal", work / "other-name");
    RunningProgram program(work.path());
    program.type("y\n6\nIbuprofen\n9\n");
    const fs::path temporary = work / "pharmacy.cereal.tmp";
    const bool seenUnderWay = waitFor([&] {
        return sizeOrZeroOf(temporary) >= before.size() / 4 || !backupsIn(work.path()).empty();
    });
    ASSERT_TRUE(seenUnderWay);
    program.signal(SIGKILL);
    const ProgramRun run = program.finish();
    EXPECT_EQ(run.signal, SIGKILL);
    EXPECT_TRUE(contentOf(work / "other-name") == contentOf(work / "pharmacy.cereal"));
    for (const std::string& backup : backupsIn(work.path())) {
        EXPECT_TRUE(contentOf(work / backup) == before) << backup << " is not a whole copy";
    }
    const std::string left = contentOf(work / "pharmacy.cereal");
    if (left != before) {
        // Killed after the copy was kept, while the file was written.
        EXPECT_EQ(backupsIn(work.path()).size(), 1U);
    }

    const ProgramRun save = runProgram(work.path(), "n\n9\n11\n");
    EXPECT_EQ(save.exitStatus, 0);
    EXPECT_TRUE(temporariesIn(work.path()).empty());
}

// ---- What is not a regular file ---------------------------------------------------

// A listening socket at `path`, closed as it goes.
class ListeningSocket {
public:
    explicit ListeningSocket(const std::string& path)
        : fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        listening = fd >= 0 && path.size() < sizeof address.sun_path;
        if (listening) {
            std::strcpy(address.sun_path, path.c_str());
            listening =
                ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                ::listen(fd, 1) == 0;
        }
    }
    ListeningSocket(const ListeningSocket&) = delete;
    ListeningSocket& operator=(const ListeningSocket&) = delete;
    ~ListeningSocket() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    bool listening = false;

private:
    int fd;
};

TEST(SaveOntoSpecialFiles, FifoOrSocketInTheFilesPlaceBlocksNothing) {
    const struct {
        const char* name;
        const char* kind; // as the save names it
        // Puts it in place; what it returns keeps it there while it lives.
        std::function<std::shared_ptr<void>(const fs::path&)> make;
        bool (*isStillThere)(const fs::path&);
    } cases[] = {
        {"a FIFO", "a FIFO",
         [](const fs::path& at) -> std::shared_ptr<void> {
             return ::mkfifo(at.c_str(), 0600) == 0 ? std::make_shared<int>(0) : nullptr;
         },
         [](const fs::path& at) { return fs::is_fifo(at); }},
        {"a socket", "a socket",
         [](const fs::path& at) -> std::shared_ptr<void> {
             auto socket = std::make_shared<ListeningSocket>(at.string());
             return socket->listening ? socket : nullptr;
         },
         [](const fs::path& at) { return fs::is_socket(at); }},
    };
    RunOptions limited;
    limited.timeout = std::chrono::seconds(10);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryDirectory work;
        const std::shared_ptr<void> inPlace = c.make(work / "pharmacy.cereal");
        ASSERT_NE(inPlace, nullptr);
        const ProgramRun load = runProgram(work.path(), "y\n11\n", limited);
        EXPECT_FALSE(load.timedOut);
        EXPECT_EQ(load.out, startQuestion + closing);
        EXPECT_EQ(load.err, "Failed to read 8 bytes from input stream! Read 0\n");
        EXPECT_EQ(load.exitStatus, 1);
        const ProgramRun save = runProgram(work.path(), "n\n9\n11\n", limited);
        EXPECT_FALSE(save.timedOut);
        EXPECT_EQ(save.out, startQuestion + menu + menu + closing);
        EXPECT_EQ(save.err, notReadNotice +
                                "Failed to write 8 bytes to output stream! Wrote 0\n"
                                "pharmacy.cereal was not saved (" +
                                c.kind + " is in its place); the previous file is unchanged\n");
        EXPECT_EQ(save.exitStatus, 0);
        EXPECT_TRUE(c.isStillThere(work / "pharmacy.cereal"));
    }
}

// ---- Versions this run did not see ---------------------------------------------------

// The once-printed notice of a menu run that finds the file open in another.
const std::regex& openElsewhereNotice() {
    static const std::regex notice(
        R"(pharmacy\.cereal is already open in another run \(user \S+, process \d+, since )"
        R"(\d\d:\d\d\); saves merge with its changes\n)");
    return notice;
}

std::string noticeFor(const std::string& backup) {
    return "The previous pharmacy.cereal is kept as " + backup + "\n";
}

TEST(SaveBackups, AnswerOtherThanYThenQuitAndSaveKeepsTheFile) {
    TemporaryDirectory work;
    fs::create_directory(work / "out_of_stock");
    const std::string previous = encode(layout::twoDrugs());
    writeFile(work / "pharmacy.cereal", previous);
    const ProgramRun run = runProgram(work.path(), "Y\n10\n");
    EXPECT_EQ(run.out, startQuestion + menu + "Out of stock file has been set up\n" + closing);
    EXPECT_EQ(run.exitStatus, 0);
    const std::vector<std::string> backups = backupsIn(work.path());
    ASSERT_EQ(backups.size(), 1U);
    EXPECT_EQ(run.err, notReadNotice + noticeFor(backups[0]));
    EXPECT_EQ(readFile(work / backups[0]), previous);
    EXPECT_EQ(readFile(work / "pharmacy.cereal"), encode(layout::Catalogue{}));
}

TEST(SaveBackups, LoadSaveAndSaveAgainKeepsNoBackup) {
    TemporaryDirectory work;
    writeFile(work / "pharmacy.cereal", encode(layout::twoDrugs()));
    const ProgramRun run = runProgram(work.path(), "y\n9\n6\nAspirin\n9\n11\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_TRUE(backupsIn(work.path()).empty());
    layout::Catalogue left = layout::twoDrugs();
    left.drugs.erase(left.drugs.begin());
    EXPECT_EQ(readFile(work / "pharmacy.cereal"), encode(left));
}

// Two runs in one folder: the second run's save merges its change onto what
// the first saved meanwhile; a file restored while a run is open is merged
// onto the same way, and what the run's change no longer found is told.
TEST(SaveMerges, FileChangedWhileTheRunWasOpenTakesTheRunsChanges) {
    const std::string restored = encode(layout::Catalogue{"restored", {}});
    layout::Catalogue neither = layout::twoDrugs();
    neither.drugs.clear();
    const struct {
        const char* name;
        std::string changedTo; // what the folder holds at the first run's save
        std::function<void(const TemporaryDirectory&)> change;
        std::string merged; // the file after the first run's save
        std::string err;
    } cases[] = {
        {"another run saved meanwhile",
         [] {
             layout::Catalogue onlyIbuprofen = layout::twoDrugs();
             onlyIbuprofen.drugs.erase(onlyIbuprofen.drugs.begin());
             return encode(onlyIbuprofen);
         }(),
         [](const TemporaryDirectory& work) {
             const ProgramRun other = runProgram(work.path(), "y\n6\nAspirin\n9\n11\n");
             // The first run has the file open, and the other run says so once.
             EXPECT_TRUE(std::regex_match(other.err, openElsewhereNotice())) << other.err;
         },
         encode(neither), ""},
        {"a file restored from elsewhere", restored,
         [&restored](const TemporaryDirectory& work) {
             writeFile(work / "restored", restored);
             fs::rename(work / "restored", work / "pharmacy.cereal");
         },
         restored, "The removal of \"Ibuprofen\" found none: another run removed it\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryDirectory work;
        writeFile(work / "pharmacy.cereal", encode(layout::twoDrugs()));
        RunningProgram first(work.path());
        first.type("y\n");
        // The first menu comes once the load is done.
        ASSERT_TRUE(waitFor([&] { return first.outputSoFar() == startQuestion + menu; }));
        c.change(work);
        EXPECT_EQ(readFile(work / "pharmacy.cereal"), c.changedTo);
        first.type("6\nIbuprofen\n9\n11\n");
        const ProgramRun run = first.finish();
        EXPECT_EQ(run.exitStatus, 0);
        EXPECT_TRUE(backupsIn(work.path()).empty());
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(readFile(work / "pharmacy.cereal"), c.merged);
    }
}

// ---- Standard descriptors and limits ---------------------------------------------

// A run started with standard error closed: the file the save opens must not
// take descriptor 2, or the save's own notice would land in the database file.
TEST(SaveWithoutStandardError, NoticesGoNowhereAndTheFileHoldsTheCatalogue) {
    TemporaryDirectory work;
    const std::string catalogue = encode(layout::twoDrugs());
    writeFile(work / "pharmacy.cereal", catalogue);
    fs::create_hard_link(work / "pharmacy.cereal", work / "other-name"); // written in place
    RunOptions options;
    options.standardErrorClosed = true;
    const ProgramRun run = runProgram(work.path(), "y\n9\n11\n", options);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.out, startQuestion + menu + menu + closing);
    EXPECT_EQ(readFile(work / "pharmacy.cereal"), catalogue);
    EXPECT_EQ(readFile(work / "other-name"), catalogue);
    const std::vector<std::string> backups = backupsIn(work.path());
    ASSERT_EQ(backups.size(), 1U);
    EXPECT_EQ(readFile(work / backups[0]), catalogue);
}

// A file-size limit (SIGXFSZ at its default action) fails the save's write:
// the user is told, the previous file stays, and the menu comes back.
TEST(SaveUnderAFileSizeLimit, FailsTheSaveWithoutEndingTheRun) {
    // Larger than the limit, which the program's output stays well under.
    constexpr rlim_t limit = 64 << 10;
    layout::Catalogue big = layout::twoDrugs();
    big.label = std::string(2 * limit, 'L');
    const std::string catalogue = encode(big);
    for (const bool hardLinked : {false, true}) {
        SCOPED_TRACE(hardLinked ? "written in place" : "replaced by a rename");
        TemporaryDirectory work;
        writeFile(work / "pharmacy.cereal", catalogue);
        if (hardLinked) {
            fs::create_hard_link(work / "pharmacy.cereal", work / "other-name");
        }
        RunOptions options;
        options.fileSizeLimit = limit;
        const ProgramRun run = runProgram(work.path(), "y\n6\nAspirin\n9\n11\n", options);
        EXPECT_EQ(run.signal, 0);
        EXPECT_EQ(run.exitStatus, 0);
        EXPECT_EQ(run.out,
                  startQuestion + menu + "Please enter a drug name\n" + menu + menu + closing);
        EXPECT_NE(run.err.find("pharmacy.cereal was not saved (File too large)"), std::string::npos)
            << run.err;
        EXPECT_EQ(readFile(work / "pharmacy.cereal"), catalogue);
        EXPECT_TRUE(temporariesIn(work.path()).empty());
    }
}

// ---- Many runs at once -------------------------------------------------------------

// The menu answers that add a description named `name` through choice 1.
std::string addDescription(const std::string& name) {
    return "1\n" + name + "\ntablet\nacid\nabc\n500\nq\npain\noral\nulcer\nLab\nRoad\n7\n" +
           "2019/01/01\n2024/01/01\n";
}

// The names of the catalogue a file holds; none when it does not load whole.
std::optional<std::set<std::string>> namesIn(const fs::path& file) {
    try {
        Catalogue pharmacy;
        if (loadDatabase(pharmacy, file.string()).outcome != LoadOutcome::loaded) {
            return std::nullopt;
        }
        std::set<std::string> names;
        for (const layout::Description& d : layout::catalogueOf(pharmacy).drugs) {
            names.insert(d.name);
        }
        return names;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Ten runs that start empty, each adding a description and saving, round
// after round, all at once: no save fails, every file left loads whole and
// is one of the versions saved, and each run's last save is on disk; with
// a second hard link the saves are written in place, one after the other.
TEST(ManyRunsAtOnce, EveryRunsDescriptionsAreInTheFile) {
    constexpr int runs = 10;
    constexpr int rounds = 5;
    // Half of the runs work in a folder of their own whose pharmacy.cereal
    // is another name of the file: its lock and ledger are one with the
    // file's (a symbolic link), or its saves are serialised by the file's
    // own lock (a hard link).
    enum class Other { none, symbolicLink, hardLink };
    for (const Other other : {Other::none, Other::symbolicLink, Other::hardLink}) {
        const bool hardLinked = other == Other::hardLink;
        SCOPED_TRACE(other == Other::none           ? "one folder"
                     : other == Other::symbolicLink ? "a symbolic link in another folder"
                                                    : "a hard link in another folder");
        TemporaryDirectory work;
        writeFile(work / "pharmacy.cereal", encode(layout::Catalogue{}));
        fs::create_directory(work / "other");
        if (other == Other::symbolicLink) {
            fs::create_symlink("../pharmacy.cereal", work / "other" / "pharmacy.cereal");
        } else if (hardLinked) {
            fs::create_hard_link(work / "pharmacy.cereal", work / "other" / "pharmacy.cereal");
        }
        std::vector<std::unique_ptr<RunningProgram>> programs;
        std::set<std::string> added;
        for (int run = 0; run < runs; ++run) {
            std::string input = "y\n";
            for (int round = 0; round < rounds; ++round) {
                const std::string name = "R" + std::to_string(run) + "-" + std::to_string(round);
                input += addDescription(name) + "9\n";
                added.insert(name);
            }
            programs.push_back(std::make_unique<RunningProgram>(
                other != Other::none && run % 2 == 1 ? work / "other" : work.path()));
            programs.back()->type(input + "11\n");
        }
        for (auto& program : programs) {
            const ProgramRun run = program->finish(std::chrono::seconds(120));
            EXPECT_EQ(run.exitStatus, 0);
            EXPECT_EQ(run.err.find("was not saved"), std::string::npos) << run.err;
        }
        EXPECT_TRUE(temporariesIn(work.path()).empty());
        // Every save merged onto the one before it: nothing is lost. (A file
        // written in place is copied aside before each write.)
        EXPECT_EQ(namesIn(work / "pharmacy.cereal"), added);
        if (!hardLinked) {
            EXPECT_TRUE(backupsIn(work.path()).empty());
            // One lock file and one ledger, beside the file.
            EXPECT_FALSE(fs::exists(work / "other" / "pharmacy.cereal.lock"));
            EXPECT_FALSE(fs::exists(work / "other" / "pharmacy.ledger"));
        } else {
            EXPECT_EQ(readFile(work / "other" / "pharmacy.cereal"),
                      readFile(work / "pharmacy.cereal"));
            // A save through one name after one through the other: the
            // second name's ledger records what the first did as an
            // outside change, and is not blinded.
            ASSERT_EQ(runProgram(work.path(), "y\n" + addDescription("Z") + "9\n11\n").exitStatus,
                      0);
            const std::string before = readFile(work / "other" / "pharmacy.ledger");
            ASSERT_EQ(runProgram(work / "other", "y\n9\n11\n").exitStatus, 0);
            const std::string after = readFile(work / "other" / "pharmacy.ledger");
            ASSERT_TRUE(after.starts_with(before));
            EXPECT_NE(after.find(R"("operation":"outside-change")", before.size()),
                      std::string::npos)
                << after.substr(before.size());
        }
    }
}

// Where no lock file can be made (a folder the user may not write, a file
// the user may), saves at once are still one after the other, held by the
// file's own lock, and each merges onto the one before: nothing is lost.
TEST(ManyRunsAtOnce, WithoutALockFileNothingIsLost) {
    if (::geteuid() != 0 || !unprivilegedRunsPossible()) {
        GTEST_SKIP() << "needs root that may become the unprivileged user";
    }
    TemporaryDirectory work;
    writeFile(work / "pharmacy.cereal", encode(layout::Catalogue{}));
    fs::permissions(work / "pharmacy.cereal", fs::perms::all);
    fs::permissions(work.path(), fs::perms::owner_all | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read |
                                     fs::perms::others_exec);
    constexpr int runs = 8;
    std::vector<std::future<ProgramRun>> programs;
    std::set<std::string> added;
    for (int run = 0; run < runs; ++run) {
        const std::string name = "N" + std::to_string(run);
        added.insert(name);
        programs.push_back(std::async(std::launch::async, [&work, name] {
            RunOptions options;
            options.unprivileged = true;
            return runProgram(work.path(), "y\n" + addDescription(name) + "9\n11\n", options);
        }));
    }
    for (auto& program : programs) {
        const ProgramRun run = program.get();
        EXPECT_EQ(run.exitStatus, 0);
        EXPECT_EQ(run.err.find("was not saved"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("is saved without its lock"), std::string::npos) << run.err;
    }
    EXPECT_EQ(namesIn(work / "pharmacy.cereal"), added);
    EXPECT_FALSE(fs::exists(work / "pharmacy.cereal.lock"));
}

// The process id in the menu run's record of the lock file, if one is there.
std::string menuRecordOf(const fs::path& lockFile) {
    const std::string bytes = readFile(lockFile);
    static const std::regex record(R"(process (\d+) .*)");
    std::smatch found;
    const std::string menuRecord = bytes.size() >= 128 ? bytes.substr(64, 63) : "";
    return std::regex_match(menuRecord, found, record) ? found[1].str() : "";
}

// A run stopped half way through its save holds the lock: another run's save
// waits for it instead of going between, then keeps the stopped run's file
// as the backup of a version it did not load.
TEST(ManyRunsAtOnce, SaveWaitsForTheSaveThatHoldsTheLock) {
    const std::string before = encode(large().before);
    const std::string after = encode(large().after);
    TemporaryDirectory work;
    writeFile(work / "pharmacy.cereal", before);
    const fs::path lockFile = work / "pharmacy.cereal.lock";
    RunningProgram first(work.path());
    first.type("y\n");
    ASSERT_TRUE(waitFor([&] { return first.outputSoFar() == startQuestion + menu; }));
    const std::string firstRun = menuRecordOf(lockFile);
    ASSERT_NE(firstRun, "");
    first.type("6\nIbuprofen\n9\n");
    const fs::path temporary = work / "pharmacy.cereal.tmp";
    ASSERT_TRUE(waitFor([&] { return sizeOrZeroOf(temporary) > 0; }));
    first.signal(SIGSTOP);

    RunningProgram second(work.path());
    second.type("n\n9\n11\n");
    // The second run marks the file open at its save, just before it asks for the lock.
    ASSERT_TRUE(waitFor([&] {
        const std::string now = menuRecordOf(lockFile);
        return !now.empty() && now != firstRun;
    }));
    first.signal(SIGCONT);
    first.type("11\n");
    const ProgramRun firstEnd = first.finish();
    const ProgramRun secondEnd = second.finish();
    EXPECT_EQ(firstEnd.exitStatus, 0);
    EXPECT_EQ(secondEnd.exitStatus, 0);
    const std::vector<std::string> backups = backupsIn(work.path());
    ASSERT_EQ(backups.size(), 1U);
    EXPECT_TRUE(contentOf(work / backups[0]) == after) << "the first run's save is not kept";
    EXPECT_TRUE(std::regex_match(
        secondEnd.err, std::regex(R"(pharmacy\.cereal exists and was not read; .*\n)"
                                  R"(pharmacy\.cereal is already open in another run \(.*\n)"
                                  R"(The previous pharmacy\.cereal is kept as )" +
                                  backups[0] + "\n")))
        << secondEnd.err;
    EXPECT_EQ(readFile(work / "pharmacy.cereal"), encode(layout::Catalogue{}));
    EXPECT_TRUE(temporariesIn(work.path()).empty());
}

} // namespace
