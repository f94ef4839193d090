// Every system call of the database file's load and save made to fail in
// turn, in a menu run that loads, saves and lists: the file holds the old or
// the new catalogue, and a failed save gives the menu back.
#include "pharmacy.h"
#include "store/database_file.h"
#include "system_calls.h"

#include "console_capture.h"
#include "expected_output.h"
#include "file_layout.h"
#include "ledger_summary.h"
#include "menu.h"
#include "run_program.h"
#include "save_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

namespace fs = std::filesystem;

namespace {

using layout::encode;

// Fails the `failAt`-th call made through the database file's table of system
// calls (counting from 1), with EIO, and notes the name of every call made.
struct Injection {
    int failAt = 0;
    int calls = 0;
    std::set<std::string> made;
    std::set<std::string> failed;

    bool fails(const char* call) {
        made.insert(call);
        if (++calls != failAt) {
            return false;
        }
        failed.insert(call);
        return true;
    }
};
Injection injection;

template <class Result> Result failedCall() {
    errno = EIO;
    if constexpr (std::is_pointer_v<Result>) {
        return nullptr;
    } else {
        return Result(-1);
    }
}

#define FAILING(table, call)                                                                       \
    (table).call = [](auto... arguments) {                                                         \
        using Result = decltype(realSystemCalls().call(arguments...));                             \
        if (injection.fails(#call)) {                                                              \
            return failedCall<Result>();                                                           \
        }                                                                                          \
        return realSystemCalls().call(arguments...);                                               \
    }

SystemCalls failingCalls() {
    SystemCalls calls = realSystemCalls();
    FAILING(calls, open);
    FAILING(calls, read);
    FAILING(calls, pread);
    FAILING(calls, write);
    FAILING(calls, pwrite);
    FAILING(calls, reserve);
    FAILING(calls, truncate);
    FAILING(calls, fsync);
    FAILING(calls, fdatasync);
    FAILING(calls, fchown);
    FAILING(calls, fchmod);
    FAILING(calls, fstat);
    FAILING(calls, stat);
    FAILING(calls, lstat);
    FAILING(calls, mayWrite);
    FAILING(calls, realpath);
    FAILING(calls, link);
    FAILING(calls, rename);
    FAILING(calls, renameNoReplace);
    FAILING(calls, unlink);
    FAILING(calls, flock);
    FAILING(calls, lockRange);
    FAILING(calls, setBlocking);
    // A failed close has closed the descriptor all the same.
    calls.close = [](int fd) {
        const int result = realSystemCalls().close(fd);
        return injection.fails("close") ? failedCall<int>() : result;
    };
    return calls;
}

const std::set<std::string> everyCall = {
    "open",   "read",      "pread",           "write",  "reserve", "truncate",    "fsync",
    "fchown", "fchmod",    "fstat",           "stat",   "lstat",   "mayWrite",    "realpath",
    "link",   "rename",    "renameNoReplace", "unlink", "flock",   "setBlocking", "close",
    "pwrite", "lockRange", "fdatasync"};

struct MenuRun {
    std::string out;
    std::string err;
    int status;
};

// The database file's system calls replaced while it lives, the real ones
// put back however the test ends: a failed assertion leaves no failing
// table to the tests after it.
class SystemCallsReplaced {
public:
    explicit SystemCallsReplaced(const SystemCalls& calls) { databaseSystemCalls() = calls; }
    SystemCallsReplaced(const SystemCallsReplaced&) = delete;
    SystemCallsReplaced& operator=(const SystemCallsReplaced&) = delete;
    ~SystemCallsReplaced() { databaseSystemCalls() = realSystemCalls(); }
};

// A run in process: in `folder`, standard error gathered, the system calls
// replaced; all three put back as it goes.
class InProcessRun {
public:
    InProcessRun(const fs::path& folder, const SystemCalls& calls)
        : previous(fs::current_path()), savedErr(std::cerr.rdbuf(err.rdbuf())), replaced(calls) {
        fs::current_path(folder);
    }
    InProcessRun(const InProcessRun&) = delete;
    InProcessRun& operator=(const InProcessRun&) = delete;
    ~InProcessRun() {
        std::cerr.rdbuf(savedErr);
        fs::current_path(previous);
    }
    std::string errors() const { return err.str(); }

private:
    fs::path previous;
    std::ostringstream err;
    std::streambuf* savedErr;
    SystemCallsReplaced replaced;
};

// The menu in process, in `folder`, with the database file's calls failing
// as `injection` says, or as `calls` do.
MenuRun runMenuIn(const fs::path& folder, const std::string& input,
                  const SystemCalls& calls = failingCalls()) {
    MenuRun run{};
    const InProcessRun inProcess(folder, calls);
    {
        ConsoleCapture console(input);
        run.status = runPharmacy();
        run.out = console.output();
    }
    run.err = inProcess.errors();
    return run;
}

// In the manner of SQLite's I/O error tests: for k = 1, 2, ... the k-th system
// call of a run that loads, saves and lists fails, until a run makes fewer
// calls than k. After each run the database file holds the old or the new
// catalogue byte for byte, or the old one is where the user was told; no
// temporary file is left; and a failed save gave the menu back with the
// catalogue intact (the listing after it is the same as without failure).
TEST(DatabaseFileFaults, EveryFailingSystemCallLeavesTheOldOrTheNewFile) {
    const std::string previous = encode(layout::twoDrugs());
    layout::Catalogue withoutIbuprofen = layout::twoDrugs();
    withoutIbuprofen.drugs.pop_back();
    const std::string afterRemoval = encode(withoutIbuprofen);
    const std::string empty = encode(layout::Catalogue{});
    const struct {
        const char* name;
        std::function<void(const fs::path&)> setUp;
        const char* input;
        std::string saved;
        bool device = false;
    } cases[] = {
        {"a loaded file replaced by a rename",
         [&](const fs::path& work) { writeFile(work / "pharmacy.cereal", previous); },
         "y\n6\nIbuprofen\n9\n0\n11\n", afterRemoval},
        {"a file this run did not load, kept by a link",
         [&](const fs::path& work) { writeFile(work / "pharmacy.cereal", previous); },
         "n\n9\n0\n11\n", empty},
        {"a file with another link, written in place after a copy",
         [&](const fs::path& work) {
             writeFile(work / "pharmacy.cereal", previous);
             fs::create_hard_link(work / "pharmacy.cereal", work / "other name");
         },
         "y\n6\nIbuprofen\n9\n0\n11\n", afterRemoval},
        {"no file yet, a stale temporary file reclaimed",
         [&](const fs::path& work) { writeFile(work / "pharmacy.cereal.tmp", "stale"); },
         "n\n9\n0\n11\n", empty},
        {"a link to a device",
         [](const fs::path& work) { fs::create_symlink("/dev/null", work / "pharmacy.cereal"); },
         "n\n9\n0\n11\n", "", true},
    };
    std::set<std::string> failed;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        injection = {};
        std::string expectedOut;
        {
            TemporaryDirectory work;
            c.setUp(work.path());
            const MenuRun clean = runMenuIn(work.path(), c.input);
            ASSERT_EQ(clean.status, 0) << clean.err;
            expectedOut = clean.out;
        }
        for (int k = 1;; ++k) {
            SCOPED_TRACE("system call " + std::to_string(k) + " fails");
            TemporaryDirectory work;
            c.setUp(work.path());
            const bool hadStale = fs::exists(work / "pharmacy.cereal.tmp");
            injection.failAt = k;
            injection.calls = 0;
            const MenuRun run = runMenuIn(work.path(), c.input);
            const bool failedOne = injection.calls >= k;

            const std::vector<std::string> told = announcedBackups(run.err);
            if (!c.device) {
                for (const char* name : {"pharmacy.cereal", "other name"}) {
                    if (!fs::exists(work / name)) {
                        continue;
                    }
                    const std::string now = readFile(work / name);
                    const bool oldKept = now == previous || now == c.saved ||
                                         std::ranges::any_of(told, [&](const std::string& b) {
                                             return readFile(work / b) == previous;
                                         });
                    EXPECT_TRUE(oldKept) << name << " holds " << now.size() << " bytes";
                }
            }
            // Nothing but what was told of is left beside the file.
            std::vector<std::string> backups = backupsIn(work.path());
            std::ranges::sort(backups);
            std::vector<std::string> toldSorted = told;
            std::ranges::sort(toldSorted);
            EXPECT_EQ(backups, toldSorted);
            const std::vector<std::string> temporaries = temporariesIn(work.path());
            EXPECT_TRUE(
                temporaries.empty() ||
                (hadStale && temporaries == std::vector<std::string>{"pharmacy.cereal.tmp"}))
                << temporaries.size() << " temporary files left";
            // The ledger holds whole lines in one chain, and its last save is
            // of the file unless the user was told otherwise.
            if (fs::exists(work / "pharmacy.ledger") && !c.device) {
                const std::string summary = ledgerSummary(readFile(work / "pharmacy.ledger"),
                                                          readFile(work / "pharmacy.cereal"));
                for (const char* broken : {"chain broken", "cut line", "no entry"}) {
                    EXPECT_EQ(summary.find(broken), std::string::npos) << summary;
                }
                if (summary.find("the last save is not of the database file") !=
                    std::string::npos) {
                    EXPECT_TRUE(run.err.find("not recorded") != std::string::npos ||
                                run.err.find("was not saved") != std::string::npos)
                        << run.err;
                }
            }
            if (run.status == 0) {
                EXPECT_EQ(run.out, expectedOut);
            } else {
                // Only a failed load ends the run: before the menu, with the read error.
                EXPECT_EQ(run.out, startQuestion + closing);
                EXPECT_TRUE(run.err.starts_with("Failed to read ")) << run.err;
            }
            if (!failedOne) {
                EXPECT_FALSE(run.err.find("was not saved") != std::string::npos) << run.err;
                break;
            }
        }
        failed.insert(injection.failed.begin(), injection.failed.end());
    }
    EXPECT_EQ(failed, everyCall);
}

// The disk fills at the ledger's append: the file is saved, the ledger is
// left as it was, the user is told how many changes are not recorded, and
// choice 10 brings the menu back; the next save records them, after its own
// file is in place.
TEST(LedgerFaults, AFullDiskAtTheAppendLeavesTheLedgerAsItWasAndKeepsTheChanges) {
    TemporaryDirectory work;
    fs::create_directory(work / "out_of_stock");
    writeFile(work / "pharmacy.cereal", encode(layout::twoDrugs()));
    injection = {};
    ASSERT_EQ(runMenuIn(work.path(), "y\n9\n11\n").status, 0);
    const std::string before = readFile(work / "pharmacy.ledger");

    static int ledgerWrites;
    ledgerWrites = 0;
    SystemCalls fullDisk = realSystemCalls();
    fullDisk.write = [](int fd, const void* data, std::size_t size) {
        // The first write of the ledger's lines finds no space.
        const fs::path target = fs::read_symlink("/proc/self/fd/" + std::to_string(fd));
        if (target.filename() == "pharmacy.ledger" && ++ledgerWrites == 1) {
            errno = ENOSPC;
            return ssize_t{-1};
        }
        return realSystemCalls().write(fd, data, size);
    };
    const auto runWithAFullDisk = [&](const std::string& input) {
        return runMenuIn(work.path(), input, fullDisk);
    };
    // Aspirin's two lots and Aspirin itself: three changes.
    const MenuRun full = runWithAFullDisk("y\n6\nAspirin\n10\n11\n");
    EXPECT_EQ(full.status, 0);
    EXPECT_EQ(full.err, "pharmacy.ledger could not be written (No space left on device); "
                        "pharmacy.cereal is saved, but 3 changes are not recorded and kept for "
                        "the next save\n");
    EXPECT_TRUE(full.out.ends_with(reportWritten + menu + closing)) << full.out;
    layout::Catalogue saved = layout::twoDrugs();
    saved.drugs.erase(saved.drugs.begin());
    EXPECT_EQ(readFile(work / "pharmacy.cereal"), encode(saved));
    EXPECT_EQ(readFile(work / "pharmacy.ledger"), before);

    // The same run, the disk freed after the failed append: choice 9 records them.
    ledgerWrites = 0;
    writeFile(work / "pharmacy.cereal", encode(layout::twoDrugs()));
    const MenuRun again = runWithAFullDisk("y\n6\nAspirin\n10\n9\n11\n");
    EXPECT_TRUE(again.err.ends_with("the next save\n")) << again.err;
    const std::string after = readFile(work / "pharmacy.ledger");
    ASSERT_TRUE(after.starts_with(before));
    const std::string summary = ledgerSummary(after, readFile(work / "pharmacy.cereal"));
    EXPECT_TRUE(summary.ends_with("pharmacy remove-lot Aspirin L1 -10 0 -\n"
                                  "pharmacy remove-lot Aspirin L2 2 0 -\n"
                                  "pharmacy remove-drug Aspirin - 0 - lots 2\n"
                                  "pharmacy save - - - - - 1 0 0\n"))
        << summary;
    EXPECT_EQ(summary.find("chain broken"), std::string::npos) << summary;
}

// A full disk for the ledger alone: every write to it fails with ENOSPC.
SystemCalls ledgerWritesFail() {
    SystemCalls calls = realSystemCalls();
    calls.write = [](int fd, const void* data, std::size_t size) {
        if (fs::read_symlink("/proc/self/fd/" + std::to_string(fd)).filename() ==
            "pharmacy.ledger") {
            errno = ENOSPC;
            return ssize_t{-1};
        }
        return realSystemCalls().write(fd, data, size);
    };
    return calls;
}

// A write command ends with its run: the changes it could not record are
// not kept for any later save, and it says so; the file is saved, so the
// status is that of a success.
TEST(LedgerFaults, AFullDiskAtAWriteCommandsAppendSaysTheChangesAreNotRecorded) {
    TemporaryDirectory work;
    const fs::path path = work / "pharmacy.cereal";
    writeFile(path, encode(layout::twoDrugs()));
    const WriteCommandChange removeAspirin = [](Catalogue& catalogue, const LoadResult&,
                                                std::vector<AddedLot>&) {
        catalogue.removeDescriptions("Aspirin");
        return WriteDecision::goAhead();
    };
    std::ostringstream messages;
    Catalogue catalogue;
    const WriteResult result = [&] {
        const SystemCallsReplaced fullDisk(ledgerWritesFail());
        return saveFromWriteCommand(path.string(), "pharmacy-db", catalogue, removeAspirin,
                                    messages);
    }();
    EXPECT_EQ(result.outcome, WriteOutcome::saved); // a retry would find its changes in the file
    EXPECT_EQ(messages.str(), work.path().string() + "/pharmacy.ledger could not be written (" +
                                  std::strerror(ENOSPC) + "); " + path.string() +
                                  " is saved, but 3 changes are not recorded\n");
    layout::Catalogue saved = layout::twoDrugs();
    saved.drugs.erase(saved.drugs.begin());
    EXPECT_EQ(readFile(path), encode(saved));
    EXPECT_FALSE(fs::exists(work / "pharmacy.ledger") &&
                 !readFile(work / "pharmacy.ledger").empty());
}

// A save whose entries a full disk kept from the ledger is not hidden by the
// next: that one records first that it found the file as no save the ledger
// holds left it, with the file's counts, then its own entries.
TEST(LedgerFaults, TheSaveAfterALostAppendRecordsTheFileItFound) {
    TemporaryDirectory work;
    const fs::path path = work / "pharmacy.cereal";
    writeFile(path, encode(layout::twoDrugs()));
    const auto removing = [](std::string drug) -> WriteCommandChange {
        return [drug](Catalogue& catalogue, const LoadResult&, std::vector<AddedLot>&) {
            catalogue.removeDescriptions(drug);
            return WriteDecision::goAhead();
        };
    };
    std::ostringstream messages;
    {
        Catalogue catalogue;
        ASSERT_EQ(saveFromWriteCommand(path.string(), "pharmacy-db", catalogue, removing("Nothing"),
                                       messages)
                      .outcome,
                  WriteOutcome::saved);
    }
    {
        const SystemCallsReplaced fullDisk(ledgerWritesFail());
        Catalogue catalogue;
        const WriteResult result = saveFromWriteCommand(path.string(), "pharmacy-db", catalogue,
                                                        removing("Aspirin"), messages);
        ASSERT_EQ(result.outcome, WriteOutcome::saved);
    }
    const std::string found = readFile(path);
    {
        Catalogue catalogue;
        ASSERT_EQ(saveFromWriteCommand(path.string(), "pharmacy-db", catalogue,
                                       removing("Ibuprofen"), messages)
                      .outcome,
                  WriteOutcome::saved);
    }
    const std::string summary = ledgerSummary(readFile(work / "pharmacy.ledger"), readFile(path));
    EXPECT_EQ(summary, "pharmacy-db opened - - 8 - - 2 2 8\n"
                       "pharmacy-db save - - - - - 2 2 8\n"
                       "pharmacy-db outside-change - - -8 - - 1 0 0\n"
                       "pharmacy-db remove-drug Ibuprofen - 0 - lots 0\n"
                       "pharmacy-db save - - - - - 0 0 0\n")
        << summary;
    EXPECT_NE(readFile(work / "pharmacy.ledger").find(sha256Hex(found)), std::string::npos);
}

} // namespace
