// The built pharmacy-db run as a user runs it: a fresh working folder with a
// database file, arguments, and byte-exact checks of both output streams and
// the exit status; the file is left as it was.
#include "expected_output.h"
#include "file_layout.h"
#include "run_program.h"
#include "store/catalogue.h"
#include "store/codec.h"
#include "store/database_file.h"
#include "system_calls.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <future>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

class PharmacyDb : public testing::Test {
protected:
    // The file gets the name that the program looks for when no --file is given, and run makes
    // this folder the working folder, so most tests need not name it.
    PharmacyDb() { writeFile(folder / "pharmacy.cereal", layout::encode(layout::twoDrugs())); }

    ProgramRun run(const std::vector<std::string>& arguments, const RunOptions& options = {}) {
        return runCommand(PHARMACY_DB_PROGRAM, arguments, folder.path(), options);
    }

    TemporaryDirectory folder;
};

TEST_F(PharmacyDb, EachCommandAsAUserRunsIt) {
    const struct {
        std::vector<std::string> arguments;
        std::string out;
        int status;
    } cases[] = {
        {{"expiring", "--today", "2025/03/01"},
         "status    days_left  expiration  drug     lot  boxes  laboratory\n"
         "expiring          0  2025/03/01  Aspirin  L2      -2  Lab A\n",
         0},
        {{"--today", "2025/01/30", "expiring", "--within", "0"},
         "status  days_left  expiration  drug  lot  boxes  laboratory\n",
         1},
        {{"stock", "--format", "csv", "--today", "2026/06/02"},
         "drug,lots,boxes,expired_boxes,earliest_expiration,laboratory\r\n"
         "Aspirin,2,8,10,2025/03/01,Lab A\r\n"
         "Ibuprofen,0,0,0,,Lab B\r\n",
         0},
        {{"lot", "L1", "--format", "jsonl"},
         "{\"drug\":\"Aspirin\",\"lot\":\"L1\",\"manufacture\":\"2023/01/01\",\"expiration\":"
         "\"2026/06/01\",\"boxes\":10,\"sale_order\":1,\"laboratory\":\"Lab A\","
         "\"authorisation\":1234}\n",
         0},
        {{"check", "--today", "2025/03/01"},
         "code            drug     lot  detail\n"
         "negative-boxes  Aspirin  L2   boxes: -2\n",
         1},
        {{"export", "lots"},
         "drug     lot  manufacture  expiration  boxes\n"
         "Aspirin  L1   2023/01/01   2026/06/01     10\n"
         "Aspirin  L2   2023/02/01   2025/03/01     -2\n",
         0},
        {{"export", "drugs", "--format", "csv"},
         "name,form,composition,indications,administration,contraindications,laboratory,"
         "laboratory_address,authorisation,first_authorisation,renewal,lots,boxes\r\n"
         "Aspirin,tablet,acetylsalicylic acid=500,pain,oral,ulcer; asthma,Lab A,1 Main Street,"
         "1234,2020/01/01,2025/01/01,2,8\r\n"
         "Ibuprofen,capsule,,fever,,,Lab B,2 High Street,0,,,0,0\r\n",
         0},
    };
    for (const auto& c : cases) {
        const ProgramRun result = run(c.arguments);
        EXPECT_EQ(result.out, c.out) << testing::PrintToString(c.arguments);
        EXPECT_EQ(result.err, "") << testing::PrintToString(c.arguments);
        EXPECT_EQ(result.exitStatus, c.status) << testing::PrintToString(c.arguments);
    }
}

TEST_F(PharmacyDb, NeverWritesTheFile) {
    const fs::path file = folder / "pharmacy.cereal";
    const std::string bytes = readFile(file);
    // Taken before the runs to compare modification times to the nanosecond, which also shows a
    // rewrite with identical bytes.
    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    for (const std::vector<std::string>& arguments : {std::vector<std::string>{"expiring"},
                                                      {"lot", "L1"},
                                                      {"stock"},
                                                      {"check"},
                                                      {"export", "lots"},
                                                      {"export", "drugs", "--format", "jsonl"}}) {
        // The status is left out because "expiring" runs without --today here, so its result
        // depends on the date of the test run.
        EXPECT_EQ(run(arguments).err, "");
    }
    struct stat after {};
    ASSERT_EQ(::stat(file.c_str(), &after), 0);
    EXPECT_EQ(readFile(file), bytes);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    // Lists the folder to show that no lock file or temporary file is left beside the database.
    std::vector<std::string> entries;
    for (const auto& entry : fs::directory_iterator(folder.path())) {
        entries.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(entries, std::vector<std::string>{"pharmacy.cereal"});
}

TEST_F(PharmacyDb, FilesThatCannotBeReadAndUsageErrors) {
    // Relative paths are resolved against the working folder, and the messages repeat them as they
    // were typed.
    writeFile(folder / "short.cereal", "12345");
    const struct {
        std::vector<std::string> arguments;
        std::string err;
    } cases[] = {
        {{"--file", "none.cereal", "stock"}, "pharmacy-db: none.cereal: no such database file\n"},
        {{"stock", "--file", "short.cereal"},
         "Failed to read 8 bytes from input stream! Read 5\n"
         "pharmacy-db: short.cereal: the database file could not be read\n"},
        {{"recall", "L1"},
         "pharmacy-db: unknown command: recall\nRun 'pharmacy-db --help' for more information.\n"},
    };
    for (const auto& c : cases) {
        const ProgramRun result = run(c.arguments);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(result.exitStatus, 2);
    }
    // With the database gone, a command without --file must name the default path in its message.
    fs::remove(folder / "pharmacy.cereal");
    const ProgramRun missing = run({"check"});
    EXPECT_EQ(missing.err, "pharmacy-db: pharmacy.cereal: no such database file\n");
    EXPECT_EQ(missing.exitStatus, 2);
}

// A file cut after many rows or findings: the commands that write as they
// read, and those that keep their rows, write none of them.
TEST_F(PharmacyDb, AFileCutAfterRowsWritesNoneOfThem) {
    layout::Catalogue catalogue = layout::twoDrugs();
    catalogue.drugs.resize(60,
                           catalogue.drugs[0]); // each with findings: a negative lot, a name again
    const std::string bytes = layout::encode(catalogue);
    writeFile(folder / "pharmacy.cereal", bytes.substr(0, bytes.size() - 2)); // in the last boxes
    const std::string err =
        readError(4, 2) + "\npharmacy-db: pharmacy.cereal: the database file could not be read\n";
    for (const std::vector<std::string>& command : {std::vector<std::string>{"check"},
                                                    {"check", "--ledger"},
                                                    {"export", "lots"},
                                                    {"export", "drugs"},
                                                    {"stock"},
                                                    {"expiring", "--within", "36500"},
                                                    {"lot", "L1"}}) {
        for (const std::string format : {"table", "csv", "jsonl"}) {
            std::vector<std::string> arguments = command;
            arguments.insert(arguments.end(), {"--format", format, "--today", "2030/01/01"});
            const ProgramRun result = run(arguments);
            EXPECT_EQ(result.out, "") << testing::PrintToString(arguments);
            EXPECT_EQ(result.err, err) << testing::PrintToString(arguments);
            EXPECT_EQ(result.exitStatus, 2) << testing::PrintToString(arguments);
        }
    }
}

TEST_F(PharmacyDb, AFileTheUserMayNotReadSaysWhy) {
    fs::permissions(folder / "pharmacy.cereal", fs::perms::none);
    RunOptions options;
    // Root can read a file whatever its permission bits, so without this the program would succeed
    // when the tests run as root.
    options.unprivileged = true;
    const ProgramRun result = run({"stock"}, options);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "Failed to read 8 bytes from input stream! Read 0\n"
                          "pharmacy-db: pharmacy.cereal: the database file could not be read "
                          "(Permission denied)\n");
    EXPECT_EQ(result.exitStatus, 2);
}

TEST_F(PharmacyDb, OutputThatCannotBeWrittenIsAFailure) {
    // The limit binds standard error too: the message fits under it, the lots do not.
    layout::Catalogue catalogue = layout::twoDrugs();
    // Keeps L1 and L2 and adds 18 copies of L1. The table is then 21 lines of 45 bytes, 945 in
    // all, far over the limit set below.
    catalogue.drugs[0].lots.resize(20, catalogue.drugs[0].lots[0]);
    writeFile(folder / "pharmacy.cereal", layout::encode(catalogue));
    RunOptions options;
    options.fileSizeLimit = 100;
    const ProgramRun result = run({"export", "lots"}, options);
    // The output is filled exactly up to the limit before the failure, so what was already written
    // stays there.
    EXPECT_EQ(result.out.size(), 100u);
    EXPECT_EQ(result.err, "pharmacy-db: the output could not be written: File too large\n");
    EXPECT_EQ(result.exitStatus, 2);
}

// With standard output closed nothing a command prints can go anywhere: it
// fails at once, whatever the command, and says so on standard error.
TEST_F(PharmacyDb, ClosedStandardOutputIsAFailure) {
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"stock"}, std::vector<std::string>{"export", "lots"},
          std::vector<std::string>{"check"}, std::vector<std::string>{"--help"}}) {
        SCOPED_TRACE(arguments[0]);
        RunOptions options;
        options.standardOutputClosed = true;
        const ProgramRun result = run(arguments, options);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "pharmacy-db: standard output is closed\n");
        EXPECT_EQ(result.exitStatus, 2);
    }
}

// Whether a process other than this one and `except` has `file` open.
bool openElsewhere(const fs::path& file, pid_t except) {
    // The error code keeps a missing or unreadable /proc from throwing; the loop then has nothing
    // to visit and the answer is false.
    std::error_code error;
    for (const auto& process : fs::directory_iterator("/proc", error)) {
        const std::string name = process.path().filename().string();
        // Process folders have names made of digits alone. The two excluded processes may hold the
        // file themselves and would give a false hit.
        if (name.find_first_not_of("0123456789") != std::string::npos ||
            name == std::to_string(::getpid()) || name == std::to_string(except)) {
            continue;
        }
        // A process may end during the scan or belong to another user. Its descriptors then cannot
        // be listed, and it is passed over.
        std::error_code unreadable;
        for (const auto& fd : fs::directory_iterator(process.path() / "fd", unreadable)) {
            std::error_code gone;
            // The link holds an absolute path with symbolic links resolved, so the caller has to
            // pass the file in that form. A descriptor closed in the meantime gives an empty path,
            // which does not match.
            if (fs::read_symlink(fd.path(), gone) == file) {
                return true;
            }
        }
    }
    return false;
}

// A save that writes the file in place (it has a second link) is stopped
// half way through its write; a command started meanwhile waits for the save
// to end and reports the new catalogue, never the half-written file.
TEST_F(PharmacyDb, ReaderDuringAnInPlaceSaveWaitsForItsEnd) {
    static std::string database;
    database = fs::canonical(folder / "pharmacy.cereal").string();
    fs::create_hard_link(folder / "pharmacy.cereal", folder / "other name");
    layout::Catalogue next = layout::twoDrugs();
    next.drugs.pop_back();
    TemporaryDirectory reference;
    writeFile(reference / "pharmacy.cereal", layout::encode(next));
    const ProgramRun expected = runCommand(PHARMACY_DB_PROGRAM, {"stock"}, reference.path());
    ASSERT_EQ(expected.exitStatus, 0);

    const pid_t saver = ::fork();
    ASSERT_GE(saver, 0);
    if (saver == 0) {
        databaseSystemCalls().write = [](int fd, const void* data, std::size_t size) {
            std::error_code error;
            static bool stopped = false;
            if (!stopped &&
                fs::read_symlink("/proc/self/fd/" + std::to_string(fd), error) == database &&
                size > 1) {
                stopped = true;
                const ssize_t half = realSystemCalls().write(fd, data, size / 2);
                ::raise(SIGSTOP);
                return half;
            }
            return realSystemCalls().write(fd, data, size);
        };
        Catalogue pharmacy;
        readCatalogue(pharmacy, layout::encode(next));
        std::ostringstream messages;
        ::_exit(DatabaseFile(database, "pharmacy", messages).save(pharmacy) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(saver, &status, WUNTRACED), saver);
    ASSERT_TRUE(WIFSTOPPED(status));
    const std::string halfWritten = readFile(folder / "pharmacy.cereal");
    EXPECT_NE(halfWritten, layout::encode(layout::twoDrugs()));
    EXPECT_NE(halfWritten, layout::encode(next));

    auto reader = std::async(std::launch::async, [this] { return run({"stock"}); });
    // The reader has opened the lock file: it waits for the stopped save.
    const fs::path lockFile = database + ".lock";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool waiting = false;
    while (!(waiting = openElsewhere(lockFile, saver)) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(waiting) << "the reader never opened the lock file";
    ::kill(saver, SIGCONT);
    ASSERT_EQ(::waitpid(saver, &status, 0), saver);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const ProgramRun result = reader.get();
    EXPECT_EQ(result.out, expected.out);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(readFile(folder / "pharmacy.cereal"), layout::encode(next));
}

// "Today" is the local date of the environment's time zone. Far east and far
// west of Greenwich the dates differ, whatever the time: a lot expiring on the
// eastern date expires today in the east and later in the west, and one
// expiring on the western date has expired in the east.
std::chrono::sys_days dayIn(std::chrono::hours offset) {
    // The offset is added before rounding down, so the result is the local date there. At 12:00
    // UTC on 2025/03/01, +14 hours gives 2025/03/02 and -12 hours gives 2025/03/01.
    return std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now() + offset);
}

std::string written(std::chrono::sys_days day) {
    const std::chrono::year_month_day date{day};
    char text[16];
    // The date takes ten characters and the terminating null, which fit in the 16 of the buffer.
    std::snprintf(text, sizeof text, "%04d/%02u/%02u", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
    return text;
}

TEST_F(PharmacyDb, TodayIsTheLocalDateOfTheTimeZone) {
    using std::chrono::hours;
    // The dates are worked out before the runs and again after them. If either has changed, the
    // expected text may be wrong, so the attempt is repeated instead of judged.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const std::chrono::sys_days east = dayIn(hours(14));
        const std::chrono::sys_days west = dayIn(hours(-12));
        layout::Description drug;
        drug.name = "D";
        drug.lots = {layout::lotOf(drug, "east", "2020/01/01", written(east), 1),
                     layout::lotOf(drug, "west", "2020/01/01", written(west), 1)};
        writeFile(folder / "pharmacy.cereal", layout::encode(layout::Catalogue{"", {drug}}));
        RunOptions inEast, inWest;
        // In these POSIX zone strings the sign is reversed: "EAST-14" is 14 hours ahead of UTC and
        // "WEST+12" is 12 hours behind.
        inEast.environment = {{"TZ", "EAST-14"}};
        inWest.environment = {{"TZ", "WEST+12"}};
        const std::vector<std::string> arguments{"expiring", "--within", "0", "--format", "csv"};
        const ProgramRun eastRun = run(arguments, inEast);
        const ProgramRun westRun = run(arguments, inWest);
        if (east != dayIn(hours(14)) || west != dayIn(hours(-12))) {
            continue; // midnight passed in one of the zones during the runs
        }
        const std::string header = "status,days_left,expiration,drug,lot,boxes,laboratory\r\n";
        // The zones lie 26 hours apart, so the western date is one or two days earlier and the
        // count is -1 or -2. The expired lot is listed despite the limit of 0 days, ahead of the
        // one that expires today.
        EXPECT_EQ(eastRun.out, header + "expired," + std::to_string((west - east).count()) + "," +
                                   written(west) + ",D,west,1,\r\nexpiring,0," + written(east) +
                                   ",D,east,1,\r\n");
        // Seen from the west, the eastern lot is one or two days ahead, beyond the limit of 0, so
        // it is not listed.
        EXPECT_EQ(westRun.out, header + "expiring,0," + written(west) + ",D,west,1,\r\n");
        EXPECT_EQ(eastRun.exitStatus, 0);
        EXPECT_EQ(westRun.exitStatus, 0);
        return;
    }
    // Reached when a date changed during all three attempts, so that the test does not pass
    // without having compared anything.
    FAIL() << "the date kept changing during the runs";
}

} // namespace
