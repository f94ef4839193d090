// The ledger file: its name, the stamp of its entries, the append of a save's
// lines (a new ledger, a cut last line, a write or sync that fails part way)
// and what the open makes of what stands at its name.
#include "failing_digest.h"
#include "run_program.h"
#include "store/ledger_file.h"
#include "system_calls.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <iterator>
#include <new>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Fixed values make every expected line reproducible to the byte, since the stamp is part of what
// each line's hash covers.
const LedgerStamp stamp{"2026-03-01T14:05:09+01:00", "ana", "pharmacy", 4242};

const std::vector<LedgerEntry> changes = {
    LedgerEntry{.operation = "add-drug", .drug = "Aspirin", .boxes = 0},
    saveEntry(std::string(64, 'a'), {1, 0, 5}, ""),
};

// Puts the real calls back when a test that replaced some ends.
class LedgerFileTest : public ::testing::Test {
protected:
    // The table of calls is shared by the whole process, so a replacement left in it would reach
    // the next test, even after an ASSERT returns early.
    ~LedgerFileTest() override { databaseSystemCalls() = realSystemCalls(); }
    TemporaryDirectory folder;
    std::string ledger() const { return (folder / "pharmacy.ledger").string(); }

    // Opens the ledger anew on each call, as separate saves would. The totals in `found` show up
    // in the file only when the append starts a new ledger. The outcome is checked with EXPECT
    // because ASSERT needs a function that returns void.
    std::optional<std::string> append(const std::vector<LedgerEntry>& entries,
                                      const CatalogueTotals& found = {1, 1, 5}) {
        LedgerFile file = LedgerFile::open(ledger(), nullptr);
        EXPECT_EQ(file.outcome(), LedgerFile::Outcome::open) << file.reason();
        return file.append(entries, stamp, found);
    }
};

// The expected lines of entries after `prev`.
std::string linesAfter(std::string prev, const std::vector<LedgerEntry>& entries) {
    std::string bytes;
    for (const LedgerEntry& entry : entries) {
        const std::string line = ledgerLine(prev, stamp, entry);
        prev = sha256Hex(line);
        bytes += line;
    }
    return bytes;
}

// Sets the time zone for one test, and puts the previous one back.
class TimeZone {
public:
    explicit TimeZone(const char* zone) {
        // The value is copied into a string before setenv runs, because the pointer from getenv
        // may not survive a change to the variable.
        if (const char* now = std::getenv("TZ")) {
            previous = now;
        }
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    // An unset TZ and an empty one mean different zones, so a variable that was absent is removed
    // again and not set to an empty text. The tzset call makes the C library take up the restored
    // value.
    ~TimeZone() {
        if (previous) {
            ::setenv("TZ", previous->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }

private:
    std::optional<std::string> previous;
};

} // namespace

// One trailing .cereal is replaced, so a.cereal.cereal keeps its first. A file name that is
// nothing but .cereal counts as having no suffix and gets .ledger added, with or without a folder
// before it.
TEST(LedgerNameTest, ATrailingCerealBecomesLedger) {
    const struct {
        const char* database;
        const char* ledger;
    } cases[] = {
        {"pharmacy.cereal", "pharmacy.ledger"},          {"dir/shop.cereal", "dir/shop.ledger"},
        {"a.cereal.cereal", "a.cereal.ledger"},          {"stock", "stock.ledger"},
        {"stock.cereal.bak", "stock.cereal.bak.ledger"}, {".cereal", ".cereal.ledger"},
        {"dir/.cereal", "dir/.cereal.ledger"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ledgerFileName(c.database), c.ledger) << c.database;
    }
}

TEST(LedgerStampTest, TimeIsLocalWithItsOffsetToTheSecond) {
    const std::time_t moment = 1772373909; // 2026-03-01 14:05:09 UTC
    {
        const TimeZone zone("UTC0");
        EXPECT_EQ(ledgerTime(moment), "2026-03-01T14:05:09+00:00");
    }
    {
        // POSIX zone strings count hours west of UTC as positive, the reverse of the printed
        // offset: IST-5:30 lies east, so 14:05:09 UTC becomes 19:35:09+05:30, and EST5 below
        // becomes 09:05:09-05:00.
        const TimeZone zone("IST-5:30");
        EXPECT_EQ(ledgerTime(moment), "2026-03-01T19:35:09+05:30");
    }
    {
        const TimeZone zone("EST5");
        EXPECT_EQ(ledgerTime(moment), "2026-03-01T09:05:09-05:00");
    }
}

TEST(LedgerStampTest, UserIsTheRealUsersLoginNameNeverUserFromTheEnvironment) {
    ::setenv("USER", "someone-else", 1);
    const LedgerStamp now = ledgerStamp("pharmacy-db");
    ::unsetenv("USER");
    const passwd* entry = ::getpwuid(::getuid());
    EXPECT_EQ(now.user, entry != nullptr ? entry->pw_name : std::to_string(::getuid()));
    EXPECT_EQ(now.program, "pharmacy-db");
    EXPECT_EQ(now.pid, ::getpid());
}

TEST(LedgerStampTest, TakesClockAndActorFromTheirReplacements) {
    const TimeZone zone("UTC0");
    ledgerClock = [] { return std::time_t{1772373909}; };
    ledgerActor = [] { return LedgerActor{"tester", 77}; };
    const LedgerStamp replaced = ledgerStamp("pharmacy");
    const std::time_t now = ledgerNow();
    ledgerClock = [] { return std::time(nullptr); };
    ledgerActor = &processActor;
    EXPECT_EQ(replaced, (LedgerStamp{"2026-03-01T14:05:09+00:00", "tester", "pharmacy", 77}));
    EXPECT_EQ(now, 1772373909);
}

TEST_F(LedgerFileTest, ANewLedgerOpensWithTheStockFoundThenChainsEveryAppend) {
    ASSERT_EQ(append(changes), std::nullopt);
    // `first` holds a single line, the opened entry, so its hash can serve directly as the prev of
    // the first change.
    const std::string first = linesAfter(std::string(emptySha256), {openedEntry({1, 1, 5})});
    const std::string afterFirst = first + linesAfter(sha256Hex(first), changes);
    EXPECT_EQ(readFile(ledger()), afterFirst);

    const std::vector<LedgerEntry> more = {addDrugEntry("B")};
    ASSERT_EQ(append(more, {9, 9, 9}), std::nullopt);
    // The search starts at size - 2 to step over the final line break and find the one before the
    // last line. In "a\nbc\n", 5 bytes long, it starts at index 3, finds the break at 1 and yields
    // "bc\n".
    const std::string last = afterFirst.substr(afterFirst.rfind('\n', afterFirst.size() - 2) + 1);
    EXPECT_EQ(readFile(ledger()), afterFirst + linesAfter(sha256Hex(last), more));
    const LedgerReading reading = readLedger(readFile(ledger()));
    EXPECT_EQ(reading.brokenLine, 0U) << reading.brokenReason;
    // One opened entry, two changes and one later entry. The totals {9, 9, 9} left no line,
    // because the ledger already had content.
    EXPECT_EQ(reading.lines, 4U);
}

// A last line cut short that is no entry (a crash in an append) is cut back
// by the next append, which records what it dropped (its size, SHA-256 and
// first 4 KiB, escaped), and the chain goes on from the last whole line; a
// line too long to hold gets its line break instead. One that is an entry,
// only its break missing, gets its break.
TEST_F(LedgerFileTest, ALineCutShortIsCutBackAndRecorded) {
    const std::string whole = linesAfter(std::string(emptySha256), {openedEntry({})});
    static int reads;
    databaseSystemCalls().pread = [](int fd, void* bytes, std::size_t size, off_t offset) {
        ++reads;
        return ::pread(fd, bytes, size, offset);
    };
    for (const std::size_t cutSize : {std::size_t{1}, std::size_t{10000}, std::size_t{3} << 20}) {
        SCOPED_TRACE(cutSize);
        fs::remove(ledger());
        const std::string tail = "{\"prev\":\x01" + std::string(cutSize, 'x');
        writeFile(ledger(), whole + tail);
        reads = 0;
        ASSERT_EQ(append(changes), std::nullopt);
        EXPECT_LE(reads, 20);
        std::vector<LedgerEntry> recorded{cutEntry(tail)};
        recorded.insert(recorded.end(), changes.begin(), changes.end());
        const std::string expected = whole + linesAfter(sha256Hex(whole), recorded);
        EXPECT_TRUE(readFile(ledger()) == expected);
        const LedgerReading reading = readLedger(expected);
        EXPECT_EQ(reading.brokenLine, 0U) << reading.brokenReason;
    }
    const LedgerEntry cut = cutEntry(std::string("ab\\\n\xFF", 5));
    EXPECT_EQ(cut.detail, "dropped 5 bytes (sha256 " + sha256Hex(std::string("ab\\\n\xFF", 5)) +
                              "): ab\\x5c\\x0a\\xff");
    const std::string longer(5000, 'y');
    EXPECT_EQ(cutEntry(longer).detail, "dropped 5000 bytes (sha256 " + sha256Hex(longer) +
                                           "): " + std::string(4096, 'y') + "...");
}

// A write that fails after a cut line was cut back puts it back as it was.
TEST_F(LedgerFileTest, AFailedAppendPutsBackTheLineItCutBack) {
    const std::string before =
        linesAfter(std::string(emptySha256), {openedEntry({})}) + "{\"prev\":cut";
    writeFile(ledger(), before);
    databaseSystemCalls().fdatasync = [](int) {
        errno = EIO;
        return -1;
    };
    EXPECT_EQ(append(changes), std::optional<std::string>(std::strerror(EIO)));
    databaseSystemCalls() = realSystemCalls();
    EXPECT_EQ(readFile(ledger()), before);
}

// A ledger of one line, whole or cut: the line found from the file's start;
// a cut line that is no entry leaves an empty ledger, begun anew.
TEST_F(LedgerFileTest, AnAppendChainsToALedgerOfOneLine) {
    const std::string line = linesAfter(std::string(emptySha256), {openedEntry({})});
    for (const std::string& only : {line, line.substr(0, line.size() - 1)}) {
        SCOPED_TRACE(only);
        fs::remove(ledger());
        writeFile(ledger(), only);
        ASSERT_EQ(append(changes), std::nullopt);
        const bool cut = only.back() != '\n';
        const std::string kept = only + (cut ? "\n" : "");
        EXPECT_EQ(readFile(ledger()), kept + linesAfter(sha256Hex(kept), changes));
    }
    fs::remove(ledger());
    writeFile(ledger(), "x");
    ASSERT_EQ(append(changes), std::nullopt);
    std::vector<LedgerEntry> begun{openedEntry({1, 1, 5}), cutEntry("x")};
    begun.insert(begun.end(), changes.begin(), changes.end());
    EXPECT_EQ(readFile(ledger()), linesAfter(std::string(emptySha256), begun));
}

// The lines of a change of many lots, some 9 MB, go in many blocks whose
// chain is made beside their writing: the ledger holds exactly the lines
// chained one after another, after a whole last line or a cut one.
TEST_F(LedgerFileTest, ALedgerOfManyBlocksChainsAsOneLineAfterAnother) {
    std::vector<LedgerEntry> many;
    for (int k = 0; k < 20000; ++k) {
        many.push_back(addDrugEntry(std::string(200, static_cast<char>('a' + k % 26)),
                                    k % 7 == 0 ? "line \"" + std::to_string(k) + "\"" : ""));
    }
    const std::string first = linesAfter(std::string(emptySha256), {openedEntry({})});
    for (const std::string& before : {first, first + "cut"}) {
        SCOPED_TRACE(before.back() == '\n' ? "after a whole line" : "after a cut one");
        fs::remove(ledger());
        writeFile(ledger(), before);
        ASSERT_EQ(append(many), std::nullopt);
        // A cut line is cut back, and recorded first.
        std::vector<LedgerEntry> recorded = many;
        if (before.back() != '\n') {
            recorded.insert(recorded.begin(), cutEntry("cut"));
        }
        EXPECT_TRUE(readFile(ledger()) == first + linesAfter(sha256Hex(first), recorded));
    }
}

// A write that fails after blocks of such an append are written: every
// block goes, and the ledger is as it was.
TEST_F(LedgerFileTest, AManyBlockAppendWhoseWriteFailsLeavesTheLedgerAsItWas) {
    ASSERT_EQ(append(changes), std::nullopt);
    const std::string before = readFile(ledger());
    std::vector<LedgerEntry> many;
    for (int k = 0; k < 20000; ++k) {
        many.push_back(addDrugEntry(std::string(200, 'm')));
    }
    static int writes;
    writes = 0;
    databaseSystemCalls().write = [](int fd, const void* data, std::size_t size) -> ssize_t {
        if (++writes < 4) {
            return realSystemCalls().write(fd, data, size);
        }
        errno = ENOSPC;
        return -1;
    };
    EXPECT_EQ(append(many), std::optional<std::string>("No space left on device"));
    databaseSystemCalls() = realSystemCalls();
    EXPECT_GE(writes, 4);
    EXPECT_TRUE(readFile(ledger()) == before);
}

TEST_F(LedgerFileTest, AnAppendThatFailsPartWayLeavesTheLedgerAsItWas) {
    ASSERT_EQ(append(changes), std::nullopt);
    const std::string before = readFile(ledger());
    // Static, because a lambda that converts to a plain function pointer cannot capture a local
    // variable.
    static int writes;
    const struct {
        const char* name;
        ssize_t (*write)(int, const void*, std::size_t);
        int (*fdatasync)(int);
        const char* reason;
    } cases[] = {
        {"a full disk after a part",
         [](int fd, const void* data, std::size_t size) -> ssize_t {
             // The first write really puts half of the bytes into the file, so the ledger can
             // match `before` only if the append takes them out again. The second write then
             // fails.
             if (++writes == 1) {
                 return realSystemCalls().write(fd, data, size / 2);
             }
             errno = ENOSPC;
             return -1;
         },
         realSystemCalls().fdatasync, "No space left on device"},
        // As every write of the programs takes it (see write_all.h).
        {"a write that takes nothing", [](int, const void*, std::size_t) -> ssize_t { return 0; },
         realSystemCalls().fdatasync, "Input/output error"},
        {"the sync fails", realSystemCalls().write,
         [](int) {
             errno = EIO;
             return -1;
         },
         "Input/output error"},
    };
    // Each case starts from the same ledger, since the one before must have left it unchanged. The
    // count of writes restarts too, or the half write would happen in no later run of that case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writes = 0;
        databaseSystemCalls().write = c.write;
        databaseSystemCalls().fdatasync = c.fdatasync;
        EXPECT_EQ(append(changes), std::optional<std::string>(c.reason));
        databaseSystemCalls() = realSystemCalls();
        EXPECT_EQ(readFile(ledger()), before);
    }
}

// Memory runs out as a change of many lots is recorded, once lines of it are
// written (they go in blocks of 1 MiB): those lines go too.
TEST_F(LedgerFileTest, AnAppendThatRunsOutOfMemoryPartWayLeavesTheLedgerAsItWas) {
    ASSERT_EQ(append(changes), std::nullopt);
    const std::string before = readFile(ledger());
    const std::string name(200, 'n');
    const std::size_t written = 20000; // about 9 MB of lines
    LedgerFile file = LedgerFile::open(ledger(), nullptr);
    ASSERT_EQ(file.outcome(), LedgerFile::Outcome::open) << file.reason();
    const auto manyThenNoMemory = [&](const std::function<void(const LedgerEntry&)>& each) {
        for (std::size_t i = 0; i < written; ++i) {
            each(LedgerEntry{.operation = "add-drug", .drug = name, .boxes = 0});
        }
        throw std::bad_alloc();
    };
    EXPECT_EQ(file.append(manyThenNoMemory, stamp, {}),
              std::optional<std::string>(std::strerror(ENOMEM)));
    EXPECT_EQ(readFile(ledger()), before);
}

// libcrypto refuses a step of the chain's hash as a change of many lots is
// recorded, in its first block or once blocks of it are written: those
// lines go too, and the append says why.
TEST_F(LedgerFileTest, AnAppendWhoseHashIsRefusedLeavesTheLedgerAsItWas) {
    using failing_digest::Step;
    ASSERT_EQ(append(changes), std::nullopt);
    const std::string before = readFile(ledger());
    std::vector<LedgerEntry> many;
    for (int k = 0; k < 20000; ++k) {
        many.push_back(addDrugEntry(std::string(200, 'h')));
    }
    const struct {
        const char* name;
        Step step;
        std::size_t k;
        int blocksWritten; // at least
    } cases[] = {
        {"a line of the first block", Step::update, 10, 0},
        {"a line some blocks on", Step::update, 12000, 2},
        {"a line's digest some blocks on", Step::finish, 12000, 2},
    };
    static int writes;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writes = 0;
        databaseSystemCalls().write = [](int fd, const void* data, std::size_t size) {
            ++writes;
            return realSystemCalls().write(fd, data, size);
        };
        failing_digest::failAt(c.step, c.k);
        EXPECT_EQ(append(many), std::optional<std::string>("SHA-256 could not be computed"));
        EXPECT_GE(failing_digest::made(), c.k);
        failing_digest::failAt(Step::update, 0);
        databaseSystemCalls() = realSystemCalls();
        EXPECT_GE(writes, c.blocksWritten);
        EXPECT_TRUE(readFile(ledger()) == before);
    }
}

TEST_F(LedgerFileTest, WhatStandsAtTheNameDecidesWhetherTheSaveMayGoOn) {
    const fs::path fifo = folder / "fifo.ledger";
    // Nothing reads from this pipe, so an open that waited for the other end would hang the test.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const LedgerFile onFifo = LedgerFile::open(fifo.string(), nullptr);
    EXPECT_EQ(onFifo.outcome(), LedgerFile::Outcome::failed);
    EXPECT_EQ(onFifo.reason(), "not a regular file");

    fs::create_directory(folder / "dir.ledger");
    const LedgerFile onFolder = LedgerFile::open((folder / "dir.ledger").string(), nullptr);
    EXPECT_EQ(onFolder.outcome(), LedgerFile::Outcome::failed);
    EXPECT_EQ(onFolder.reason(), "Is a directory");

    // A folder that takes no new file, and no ledger in it.
    databaseSystemCalls().open = [](const char* path, int flags, mode_t mode) {
        // Only calls that would create a file are refused; others reach the real open and see what
        // is on the disk. With no ledger there the outcome is notMade, which is kept apart from
        // failed.
        if ((flags & O_CREAT) != 0) {
            errno = EACCES;
            return -1;
        }
        return realSystemCalls().open(path, flags, mode);
    };
    const LedgerFile unmade = LedgerFile::open(ledger(), nullptr);
    EXPECT_EQ(unmade.outcome(), LedgerFile::Outcome::notMade);
    EXPECT_EQ(unmade.reason(), "Permission denied");
    EXPECT_FALSE(fs::exists(ledger()));
    // One that exists but cannot be opened.
    writeFile(ledger(), "");
    // Here every open is refused while the ledger exists. The reason is the same as above, but the
    // outcome is failed.
    databaseSystemCalls().open = [](const char*, int, mode_t) {
        errno = EACCES;
        return -1;
    };
    const LedgerFile refused = LedgerFile::open(ledger(), nullptr);
    EXPECT_EQ(refused.outcome(), LedgerFile::Outcome::failed);
    EXPECT_EQ(refused.reason(), "Permission denied");
}

TEST_F(LedgerFileTest, ANewLedgerTakesTheDatabaseFilesModeWhereItCanGiveItsOwner) {
    const fs::path database = folder / "pharmacy.cereal";
    writeFile(database, "");
    // chmod sets the exact bits, whatever the umask took away when the file was created.
    ASSERT_EQ(::chmod(database.c_str(), 0640), 0);
    struct stat status {};
    ASSERT_EQ(::stat(database.c_str(), &status), 0);
    {
        const LedgerFile file = LedgerFile::open(ledger(), &status);
        ASSERT_EQ(file.outcome(), LedgerFile::Outcome::open);
    }
    struct stat made {};
    ASSERT_EQ(::stat(ledger().c_str(), &made), 0);
    EXPECT_EQ(made.st_mode & 07777, 0640U);
    EXPECT_EQ(made.st_gid, status.st_gid);

    fs::remove(ledger());
    // The new ledger cannot be given the database file's owner and group. It then stays at 0600,
    // since the group bits of 0640 would apply to whichever group the new file happened to get.
    databaseSystemCalls().fchown = [](int, uid_t, gid_t) {
        errno = EPERM;
        return -1;
    };
    {
        const LedgerFile file = LedgerFile::open(ledger(), &status);
        ASSERT_EQ(file.outcome(), LedgerFile::Outcome::open);
    }
    ASSERT_EQ(::stat(ledger().c_str(), &made), 0);
    EXPECT_EQ(made.st_mode & 07777, 0600U);
}

// The last line's SHA-256, as sha256sum prints it of that line: read back
// from the end, a line longer than the blocks it is sought in too.
TEST_F(LedgerFileTest, TheLastLinesHashIsFoundFromTheEnd) {
    const std::string longLine(3 << 20, 'x');
    for (const std::string& bytes :
         {std::string(), std::string("\n"), std::string("a\n"), std::string("a\nb\n"),
          std::string("a\nb"), std::string("a\n\n"), "a\n" + longLine + "\n", "a\n" + longLine}) {
        SCOPED_TRACE(bytes.size());
        writeFile(ledger(), bytes);
        const std::size_t lineBreak =
            bytes.size() < 2 ? std::string::npos : bytes.rfind('\n', bytes.size() - 2);
        const std::string last =
            lineBreak == std::string::npos ? bytes : bytes.substr(lineBreak + 1);
        EXPECT_EQ(lastLedgerLineSha256(ledger()), sha256Hex(last));
    }
}

// Both readers of a whole ledger tell why there is none: a missing ledger,
// and a FIFO at its name, which is not waited on.
TEST_F(LedgerFileTest, TheLedgersReadersTellAMissingLedgerAndAFifo) {
    const struct {
        const char* what;
        bool (*readsNothing)(const std::string& ledger);
    } readers[] = {
        {"in blocks", [](const std::string& path) { return !readLedgerFrom(path).has_value(); }},
        {"its last line",
         [](const std::string& path) { return !lastLedgerLineSha256(path).has_value(); }},
    };
    for (const auto& reader : readers) {
        SCOPED_TRACE(reader.what);
        errno = 0;
        EXPECT_TRUE(reader.readsNothing(ledger()));
        EXPECT_EQ(errno, ENOENT);
        ASSERT_EQ(::mkfifo(ledger().c_str(), 0600), 0);
        errno = 0;
        EXPECT_TRUE(reader.readsNothing(ledger()));
        EXPECT_EQ(errno, EINVAL);
        fs::remove(ledger());
    }
}

// The ledger read in blocks finds what reading its whole bytes finds, and
// gives the same entries: lines across the blocks' ends, a line longer than
// a block, a break in the chain, a last line cut short, nothing at all.
TEST_F(LedgerFileTest, ReadingInBlocksFindsWhatReadingTheWholeLedgerFinds) {
    std::vector<LedgerEntry> many;
    for (int i = 0; i < 12000; ++i) {
        many.push_back(addDrugEntry("Drug " + std::to_string(i), std::string(150, 'd')));
        if (i % 1000 == 999) {
            many.push_back(saveEntry(std::string(64, "0123456789abcdef"[i % 16]), {i, i, i}, ""));
        }
    }
    const std::string chain = linesAfter(std::string(emptySha256), many);
    ASSERT_GT(chain.size(), std::size_t{2} << 20);
    const std::size_t middle = chain.find('\n', chain.size() / 2) + 1;
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"a chain of three blocks", chain},
        {"a line longer than a block",
         chain.substr(0, middle) + std::string(3 << 20, 'x') + "\n" + chain.substr(middle)},
        {"a break in the chain", chain.substr(0, middle) + chain},
        {"a last line cut short", chain.substr(0, chain.size() - 10)},
        {"a line break alone", "\n"},
        {"nothing", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(ledger(), c.bytes);
        std::vector<LedgerEntry> wanted;
        const LedgerReading whole = readLedger(
            c.bytes, [&wanted](LedgerRecord&& record) { wanted.push_back(record.entry); });
        std::vector<LedgerEntry> given;
        const std::optional<LedgerReading> inBlocks = readLedgerFrom(
            ledger(), [&given](LedgerRecord&& record) { given.push_back(record.entry); });
        ASSERT_TRUE(inBlocks.has_value()) << std::strerror(errno);
        EXPECT_EQ(inBlocks->lines, whole.lines);
        EXPECT_EQ(inBlocks->brokenLine, whole.brokenLine);
        EXPECT_EQ(inBlocks->brokenReason, whole.brokenReason);
        EXPECT_EQ(inBlocks->head, whole.head);
        EXPECT_EQ(inBlocks->lastSaveSha256, whole.lastSaveSha256);
        EXPECT_TRUE(given == wanted)
            << given.size() << " entries given, " << wanted.size() << " wanted";
    }
    // What was found, so that the cases above show something.
    EXPECT_EQ(readLedger(chain).brokenLine, 0U);
    EXPECT_EQ(readLedger(cases[2].bytes).brokenReason,
              "its prev is not the SHA-256 of the line before it");
}

// A ledger whose read fails part way gives nothing, with its errno.
TEST_F(LedgerFileTest, ReadingInBlocksTellsAReadThatFails) {
    writeFile(ledger(), std::string(3 << 20, '\n'));
    static int reads;
    reads = 0;
    databaseSystemCalls().read = [](int fd, void* bytes, std::size_t size) -> ssize_t {
        if (++reads == 2) {
            errno = EIO;
            return -1;
        }
        return ::read(fd, bytes, size);
    };
    errno = 0;
    EXPECT_EQ(readLedgerFrom(ledger()), std::nullopt);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(reads, 2);
}

// An entry that cannot be kept (the memory runs out) ends the reading with
// its error, and the ledger is closed all the same.
TEST_F(LedgerFileTest, ReadingInBlocksClosesTheLedgerWhenAnEntryCannotBeKept) {
    writeFile(ledger(), linesAfter(std::string(emptySha256), changes));
    const auto openDescriptors = [] {
        return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
    };
    const auto before = openDescriptors();
    EXPECT_THROW(readLedgerFrom(ledger(), [](LedgerRecord&&) { throw std::bad_alloc(); }),
                 std::bad_alloc);
    EXPECT_EQ(openDescriptors(), before);
}
