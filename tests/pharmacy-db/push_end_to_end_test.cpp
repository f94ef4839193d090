// push run as a branch runs it, from folders of its own, against the tests'
// own PostgreSQL server: standard error, the status and what the chain's
// database then holds, compared byte for byte.
#include "store/ledger.h"

#include "chain_fixture.h"
#include "file_layout.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const std::string lotHeader = "drug,lot,manufacture,expiration,boxes\n";

// Two drugs (Aspirin with lots L1 and L2, Ibuprofen with none), and the ledger
// begun by a delivery.
class PushRun : public ChainTest {
protected:
    void SetUp() override {
        ChainTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        initChain();
        north = branchRole("north");
        south = branchRole("south");
    }

    void makeBranch(const fs::path& folder, const std::string& delivery,
                    const layout::Catalogue& start = layout::twoDrugs()) {
        writeFile(folder / "pharmacy.cereal", layout::encode(start));
        receive(folder, delivery);
    }
    void receive(const fs::path& folder, const std::string& delivery) {
        writeFile(folder / "delivery.csv", lotHeader + delivery);
        const ProgramRun received =
            pharmacyDb({"receive", "delivery.csv", "--today", "2024/06/01"}, folder);
        ASSERT_EQ(received.exitStatus, 0) << received.err;
    }
    ProgramRun push(const fs::path& folder, const std::string& role,
                    std::vector<std::string> more = {}) {
        std::vector<std::string> arguments = {"push", "--to", conninfo(role)};
        arguments.insert(arguments.end(), more.begin(), more.end());
        return pharmacyDb(arguments, folder);
    }
    // What the chain's database holds, a row a line, in its keys' order.
    std::string chainLots() const {
        return value("SELECT coalesce(string_agg(concat_ws(',', branch, description_place, place, "
                     "drug, lot, manufacture, coalesce(manufactured::text, '-'), expiration, "
                     "coalesce(expires::text, '-'), boxes), E'\\n' ORDER BY branch, "
                     "description_place, place), '') FROM pharmacy_chain.lots");
    }
    // A branch's pushed lines as they were in its ledger, line breaks and all.
    std::string chainLedger(const std::string& branch) const {
        return value("SELECT coalesce(string_agg(text || E'\\n', '' ORDER BY line), '') FROM "
                     "pharmacy_chain.ledger_lines WHERE branch = '" +
                     branch + "'");
    }
    std::string chainState() const {
        return value("SELECT concat((SELECT string_agg(branch, ',' ORDER BY branch) FROM "
                     "pharmacy_chain.branches), ' ', (SELECT count(*) FROM "
                     "pharmacy_chain.ledger_lines), ' ', (SELECT count(*) FROM "
                     "pharmacy_chain.pushes), ' ', (SELECT count(*) FROM pharmacy_chain.lots))");
    }
    static std::string ledgerOf(const fs::path& folder) {
        return readFile(folder / "pharmacy.ledger");
    }
    static std::size_t linesOf(const fs::path& folder) {
        const std::string ledger = ledgerOf(folder);
        return static_cast<std::size_t>(std::ranges::count(ledger, '\n'));
    }

    std::string north;
    std::string south;
    TemporaryDirectory northFolder;
    TemporaryDirectory southFolder;
};

std::string today() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char date[16];
    std::strftime(date, sizeof date, "%Y/%m/%d", &local);
    return date;
}

TEST_F(PushRun, TwoBranchesPushTheirLedgersAndStockThenOnlyWhatIsNew) {
    makeBranch(northFolder.path(), "Ibuprofen,N1,2024/01/01,2031/01/01,4\n");
    // South's file holds a lot whose expiration cannot be read.
    layout::Catalogue southStart = layout::twoDrugs();
    southStart.drugs[0].lots.push_back(
        layout::lotOf(southStart.drugs[0], "S1", "2024/02/01", "bad date", 7));
    makeBranch(southFolder.path(), "Ibuprofen,S2,2024/01/01,2028/03/01,2\n", southStart);
    ASSERT_EQ(linesOf(northFolder.path()), 3u); // opened, add-lot, save

    const ProgramRun first = push(northFolder.path(), north, {"--branch", "North"});
    EXPECT_EQ(first.out, "");
    EXPECT_EQ(first.err, "Pushed 3 ledger lines and 3 lots of North\n");
    EXPECT_EQ(first.exitStatus, 0);
    const ProgramRun other = push(southFolder.path(), south, {"--branch", "South"});
    EXPECT_EQ(other.err, "Pushed 3 ledger lines and 4 lots of South\n");
    EXPECT_EQ(other.exitStatus, 0);

    EXPECT_EQ(chainLots(), "North,1,1,Aspirin,L1,2023/01/01,2023-01-01,2026/06/01,2026-06-01,10\n"
                           "North,1,2,Aspirin,L2,2023/02/01,2023-02-01,2025/03/01,2025-03-01,-2\n"
                           "North,2,1,Ibuprofen,N1,2024/01/01,2024-01-01,2031/01/01,2031-01-01,4\n"
                           "South,1,1,Aspirin,L1,2023/01/01,2023-01-01,2026/06/01,2026-06-01,10\n"
                           "South,1,2,Aspirin,L2,2023/02/01,2023-02-01,2025/03/01,2025-03-01,-2\n"
                           "South,1,3,Aspirin,S1,2024/02/01,2024-02-01,bad date,-,7\n"
                           "South,2,1,Ibuprofen,S2,2024/01/01,2024-01-01,2028/03/01,2028-03-01,2");
    EXPECT_EQ(chainLedger("North"), ledgerOf(northFolder.path()));
    EXPECT_EQ(chainLedger("South"), ledgerOf(southFolder.path()));
    // Each line's SHA-256 as the next line's prev takes it, and the fields beside.
    const std::string ledger = ledgerOf(northFolder.path());
    const std::string firstLine = ledger.substr(0, ledger.find('\n') + 1);
    EXPECT_EQ(value("SELECT sha256 FROM pharmacy_chain.ledger_lines WHERE line = 1 AND branch = "
                    "'North'"),
              sha256Hex(firstLine));
    EXPECT_EQ(value("SELECT first_line_sha256 FROM pharmacy_chain.branches WHERE branch = "
                    "'North'"),
              sha256Hex(firstLine));
    EXPECT_EQ(value("SELECT string_agg(concat_ws(',', line, operation, drug, lot, boxes, \"left\", "
                    "total_lots, program, at IS NOT NULL, push), ';' ORDER BY line) "
                    "FROM pharmacy_chain.ledger_lines WHERE branch = 'North'"),
              "1,opened,8,2,pharmacy-db,t,1;2,add-lot,Ibuprofen,N1,4,4,pharmacy-db,t,1;"
              "3,save,3,pharmacy-db,t,1");
    EXPECT_EQ(
        value("SELECT string_agg(concat_ws(',', name, composition::text, administration::text, "
              "contraindications::text, laboratory, authorisation), ';' ORDER BY place) FROM "
              "pharmacy_chain.descriptions WHERE branch = 'North'"),
        "Aspirin,[{\"name\": \"acetylsalicylic acid\", \"quantity\": 500}],{oral},"
        "{ulcer,asthma},Lab A,1234;Ibuprofen,[],{},{},Lab B,0");

    // North sells at the counter and receives; South does nothing.
    const ProgramRun sale = runProgram(northFolder.path(), "y\n8\nIbuprofen\n3\n9\n11\n");
    ASSERT_EQ(sale.exitStatus, 0) << sale.err;
    receive(northFolder.path(), "Ibuprofen,N3,2024/03/01,2030/12/01,6\n");
    const ProgramRun again = push(northFolder.path(), north);
    EXPECT_EQ(again.err, "Pushed 4 ledger lines and 4 lots of North\n");
    EXPECT_EQ(again.exitStatus, 0);
    const ProgramRun nothingNew = push(southFolder.path(), south, {"--branch", "South"});
    EXPECT_EQ(nothingNew.out, "");
    EXPECT_EQ(nothingNew.err, "South is up to date\n");
    EXPECT_EQ(nothingNew.exitStatus, 0);

    EXPECT_EQ(chainLedger("North"), ledgerOf(northFolder.path()));
    EXPECT_EQ(value("SELECT string_agg(concat_ws(',', branch, first_line, last_line, descriptions, "
                    "lots, boxes), ';' ORDER BY push) FROM pharmacy_chain.pushes"),
              "North,1,3,2,3,12;South,1,3,2,4,17;North,4,7,2,4,15");
    EXPECT_EQ(value("SELECT string_agg(concat_ws(',', drug, lot, boxes), ';' ORDER BY "
                    "description_place, place) FROM pharmacy_chain.lots WHERE branch = 'North'"),
              "Aspirin,L1,10;Aspirin,L2,-2;Ibuprofen,N3,6;Ibuprofen,N1,1");
}

TEST_F(PushRun, TextsAndTimesAreHeldAsTheOtherOutputsWriteThem) {
    // Names that are not valid UTF-8 (check's invalid-utf8) and one with a
    // NUL; the ledger stamped an hour east of UTC and five hours west.
    layout::Catalogue start = layout::twoDrugs();
    start.drugs[0].name = "Caf\xE9 Aspirin";
    start.drugs[0].lots = {layout::lotOf(start.drugs[0], "L\xFF", "2024/01/01", "2031/01/01", 2)};
    start.drugs[1].laboratory.name = std::string("Lab\0B", 5);
    writeFile(northFolder / "pharmacy.cereal", layout::encode(start));
    writeFile(northFolder / "delivery.csv", lotHeader + "Ibuprofen,N1,2024/01/01,2031/01/01,4\n");
    RunOptions east;
    east.environment = {{"TZ", "ABC-1"}};
    ASSERT_EQ(
        pharmacyDb({"receive", "delivery.csv", "--today", "2024/06/01"}, northFolder.path(), east)
            .exitStatus,
        0);
    RunOptions west;
    west.environment = {{"TZ", "XYZ+5"}};
    writeFile(northFolder / "delivery.csv", lotHeader + "Ibuprofen,N2,2024/01/01,2031/01/01,1\n");
    ASSERT_EQ(
        pharmacyDb({"receive", "delivery.csv", "--today", "2024/06/01"}, northFolder.path(), west)
            .exitStatus,
        0);
    ASSERT_EQ(push(northFolder.path(), north, {"--branch", "North"}).exitStatus, 0);

    const ProgramRun exported =
        pharmacyDb({"export", "drugs", "--format", "jsonl"}, northFolder.path());
    const std::string firstName =
        nlohmann::json::parse(exported.out.substr(0, exported.out.find('\n')))["name"];
    EXPECT_EQ(value("SELECT name FROM pharmacy_chain.descriptions WHERE place = 1"), firstName);
    EXPECT_EQ(firstName, "Caf\xEF\xBF\xBD Aspirin");
    EXPECT_EQ(value("SELECT drug || ' ' || lot FROM pharmacy_chain.lots WHERE lot <> 'N1' AND "
                    "lot <> 'N2'"),
              "Caf\xEF\xBF\xBD Aspirin L\xEF\xBF\xBD");
    EXPECT_EQ(value("SELECT laboratory FROM pharmacy_chain.descriptions WHERE place = 2"),
              "Lab\\u0000B");
    // Each stamp's time as the server reads the text.
    EXPECT_EQ(value("SELECT string_agg(DISTINCT right(time, 6), ',') || ' ' || bool_and(at = "
                    "time::timestamptz) FROM pharmacy_chain.ledger_lines"),
              "+01:00,-05:00 true");
}

TEST_F(PushRun, ABranchIsNamedOnceAndByItsOwnLedger) {
    makeBranch(northFolder.path(), "Ibuprofen,N1,2024/01/01,2031/01/01,4\n");
    ASSERT_EQ(push(northFolder.path(), north, {"--branch", "North"}).exitStatus, 0);
    // A copy of North's folder as it was pushed; North goes on, and so does the copy.
    TemporaryDirectory copy;
    fs::copy(northFolder.path(), copy.path(),
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    receive(northFolder.path(), "Ibuprofen,N2,2024/01/01,2031/01/01,1\n");
    ASSERT_EQ(push(northFolder.path(), north).exitStatus, 0);
    receive(copy.path(), "Ibuprofen,C1,2024/01/01,2031/01/01,9\n");
    makeBranch(southFolder.path(), "Aspirin,S1,2024/01/01,2031/01/01,7\n");
    const std::string before = chainState();
    ASSERT_EQ(before, "North 5 2 4");

    const std::string form = "pharmacy-db: a branch's name is 1 to 64 characters of UTF-8 text, "
                             "none of them a control character; nothing was pushed\n";
    const struct {
        const fs::path& folder;
        std::vector<std::string> branch;
        std::string err;
        const std::string& role;
    } refused[] = {
        {southFolder.path(),
         {},
         "pharmacy-db: this ledger has not been pushed before: name its branch with --branch "
         "NAME; nothing was pushed\n",
         south},
        {southFolder.path(),
         {"--branch", "North"},
         "pharmacy-db: the chain has another branch named North; nothing was pushed\n",
         south},
        {northFolder.path(),
         {"--branch", "Northern"},
         "pharmacy-db: this ledger is branch North's, named at its first push; a branch is named "
         "once; nothing was pushed\n",
         north},
        {copy.path(),
         {"--branch", "East"},
         "pharmacy-db: this ledger begins as branch North's but then differs from it: a folder "
         "copied from North is no branch of its own; nothing was pushed\n",
         north},
        {southFolder.path(), {"--branch", ""}, form, south},
        {southFolder.path(), {"--branch", "So\tuth"}, form, south},
        {southFolder.path(), {"--branch", "\xFFSouth"}, form, south},
        {southFolder.path(), {"--branch", std::string(65, 'S')}, form, south},
    };
    for (const auto& attempt : refused) {
        const ProgramRun run = push(attempt.folder, attempt.role, attempt.branch);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, attempt.err);
        EXPECT_EQ(run.exitStatus, 2);
    }
    EXPECT_EQ(chainState(), before);
    // The copy pushed as North itself is a rewritten ledger.
    const ProgramRun asNorth = push(copy.path(), north);
    EXPECT_EQ(asNorth.err, "pharmacy-db: the ledger no longer holds line 5 that North pushed on " +
                               today() + ": it was rewritten or replaced; nothing was pushed\n");
    EXPECT_EQ(asNorth.exitStatus, 2);
    // 64 characters, however many bytes, name a branch.
    std::string wide;
    for (int i = 0; i < 64; ++i) {
        wide += "\xC3\xA9";
    }
    const ProgramRun named = push(southFolder.path(), south, {"--branch", wide});
    EXPECT_EQ(named.err, "Pushed 3 ledger lines and 3 lots of " + wide + "\n");
    EXPECT_EQ(named.exitStatus, 0);
    EXPECT_EQ(chainState(), "North," + wide + " 8 3 7");
}

TEST_F(PushRun, ALedgerRewrittenOrCutBelowWhatWasPushedIsRefused) {
    makeBranch(northFolder.path(), "Ibuprofen,N1,2024/01/01,2031/01/01,4\n");
    const std::string file = readFile(northFolder / "pharmacy.cereal");
    const std::string ledger = ledgerOf(northFolder.path());
    receive(northFolder.path(), "Ibuprofen,N2,2024/01/01,2031/01/01,1\n");
    ASSERT_EQ(push(northFolder.path(), north, {"--branch", "North"}).exitStatus, 0);
    const std::string pushed = chainLedger("North");
    const std::string refusal = "pharmacy-db: the ledger no longer holds line 5 that North "
                                "pushed on " +
                                today() + ": it was rewritten or replaced; nothing was pushed\n";

    // The second delivery's lines rewritten: another lot, the chain recomputed
    // (check --ledger finds nothing).
    writeFile(northFolder / "pharmacy.cereal", file);
    writeFile(northFolder / "pharmacy.ledger", ledger);
    receive(northFolder.path(), "Ibuprofen,N2,2024/01/01,2031/01/01,3\n");
    ASSERT_EQ(linesOf(northFolder.path()), 5u);
    const ProgramRun check = pharmacyDb({"check", "--ledger"}, northFolder.path());
    ASSERT_EQ(check.out.find("ledger-"), std::string::npos) << check.out;
    const ProgramRun rewritten = push(northFolder.path(), north);
    EXPECT_EQ(rewritten.out, "");
    EXPECT_EQ(rewritten.err, refusal);
    EXPECT_EQ(rewritten.exitStatus, 2);

    // Cut back to the first delivery: shorter than what was pushed.
    writeFile(northFolder / "pharmacy.cereal", file);
    writeFile(northFolder / "pharmacy.ledger", ledger);
    const ProgramRun cut = push(northFolder.path(), north);
    EXPECT_EQ(cut.err, refusal);
    EXPECT_EQ(cut.exitStatus, 2);
    EXPECT_EQ(chainLedger("North"), pushed);
    EXPECT_EQ(chainState(), "North 5 1 4");
}

TEST_F(PushRun, WhatCheckFindsBrokenOrNotMatchingSendsNothing) {
    makeBranch(northFolder.path(), "Ibuprofen,N1,2024/01/01,2031/01/01,4\n");
    const std::string ledger = ledgerOf(northFolder.path());
    std::string edited = ledger;
    edited.replace(edited.find("\"boxes\":4"), 9, "\"boxes\":5");
    writeFile(northFolder / "pharmacy.ledger", edited);
    const ProgramRun broken = push(northFolder.path(), north, {"--branch", "North"});
    EXPECT_EQ(broken.err,
              "pharmacy-db: check --ledger finds ledger-broken: line 3, after line 2: its "
              "prev is not the SHA-256 of the line before it; nothing was pushed\n");
    EXPECT_EQ(broken.exitStatus, 2);

    writeFile(northFolder / "pharmacy.ledger", ledger);
    const std::string file = readFile(northFolder / "pharmacy.cereal");
    writeFile(northFolder / "pharmacy.cereal", layout::encode(layout::twoDrugs()));
    const ProgramRun mismatch = push(northFolder.path(), north, {"--branch", "North"});
    EXPECT_EQ(mismatch.err.rfind("pharmacy-db: check --ledger finds ledger-mismatch: the file is "
                                 "not the one the ledger's last save names (the file's SHA-256 is ",
                                 0),
              0u)
        << mismatch.err;
    EXPECT_TRUE(mismatch.err.ends_with("); nothing was pushed\n")) << mismatch.err;
    EXPECT_EQ(mismatch.exitStatus, 2);

    writeFile(northFolder / "pharmacy.cereal", file);
    fs::remove(northFolder / "pharmacy.ledger");
    const ProgramRun missing = push(northFolder.path(), north, {"--branch", "North"});
    EXPECT_EQ(missing.err, "pharmacy-db: check --ledger finds ledger-missing: no ledger "
                           "pharmacy.ledger; nothing was pushed\n");
    EXPECT_EQ(missing.exitStatus, 2);
    EXPECT_EQ(chainState(), " 0 0 0");
}

TEST_F(PushRun, TheServerRefusesWhatABranchRoleMayNotDo) {
    makeBranch(northFolder.path(), "Ibuprofen,N1,2024/01/01,2031/01/01,4\n");
    ASSERT_EQ(push(northFolder.path(), north, {"--branch", "North"}).exitStatus, 0);
    receive(northFolder.path(), "Ibuprofen,N2,2024/01/01,2031/01/01,1\n");
    // South's role pushing North's folder: North's lines are not its to add.
    const ProgramRun asSouth = push(northFolder.path(), south);
    EXPECT_EQ(asSouth.err, "pharmacy-db: the chain's database refused the push (new row "
                           "violates row-level security policy for table \"pushes\"); nothing "
                           "was pushed\n");
    EXPECT_EQ(asSouth.exitStatus, 2);
    const std::string stranger = createRole("stranger");
    const ProgramRun ungranted = push(northFolder.path(), stranger);
    EXPECT_EQ(ungranted.err, "pharmacy-db: the chain's database refused the push (permission "
                             "denied for schema pharmacy_chain); nothing was pushed\n");
    EXPECT_EQ(ungranted.exitStatus, 2);
    EXPECT_EQ(chainState(), "North 3 1 3");
}

TEST_F(PushRun, ADatabaseWithoutTheSchemaSaysToRunChainInit) {
    makeBranch(northFolder.path(), "Ibuprofen,N1,2024/01/01,2031/01/01,4\n");
    sql("DROP SCHEMA pharmacy_chain CASCADE");
    const ProgramRun run = push(northFolder.path(), owner, {"--branch", "North"});
    EXPECT_EQ(run.err, "pharmacy-db: the chain's database has no schema pharmacy_chain: run "
                       "pharmacy-db chain init there first; nothing was pushed\n");
    EXPECT_EQ(run.exitStatus, 2);
}

TEST_F(PushRun, NoPasswordInAnyOutput) {
    makeBranch(northFolder.path(), "Ibuprofen,N1,2024/01/01,2031/01/01,4\n");
    const std::string secret = "s3cret-Word";
    const std::string role =
        branchRole("keyed", "LOGIN PASSWORD '" + secret + "' IN ROLE password_required");
    const std::string socket = testServerFolder() + "/.s.PGSQL.5432";
    const struct {
        std::string conninfo;
        std::string reason;
    } refused[] = {
        {"host=" + testServerFolder() + " dbname=" + databaseName() + " user=" + role +
             " password=wrong-" + secret,
         "connection to server on socket \"" + socket +
             "\" failed: FATAL: password authentication failed for user \"" + role + "\""},
        // libpq's message names the database, which is the password here.
        {"host=" + testServerFolder() + " dbname=" + secret + " user=postgres password=" + secret,
         "connection to server on socket \"" + socket +
             "\" failed: FATAL: database \"***\" does not exist"},
        // Read, but refused by libpq with the value, which is the password.
        {"postgresql://" + role + ":" + secret + "@%2Ftmp/db?sslmode=" + secret,
         "invalid sslmode value: \"***\""},
        {"postgresql://" + role + ":" + secret + "@%2Ftmp/db?nosuchkey=1",
         "the connection string cannot be read"},
        {"postgresql://" + role + ":" + secret + "@[::1/db",
         "the connection string cannot be read"},
        {"host=" + testServerFolder() + " password='" + secret,
         "the connection string cannot be read"},
    };
    for (const auto& attempt : refused) {
        const ProgramRun run =
            pharmacyDb({"push", "--branch", "North", "--to", attempt.conninfo}, northFolder.path());
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "pharmacy-db: the chain's database cannot be reached (" +
                               attempt.reason + "); nothing was pushed\n");
        EXPECT_EQ(run.err.find(secret), std::string::npos) << run.err;
        EXPECT_EQ(run.exitStatus, 2);
    }
    EXPECT_EQ(chainState(), " 0 0 0");

    // The right password in a URI: the push goes, and says nothing of it.
    std::string withPassword = uri(role);
    withPassword.insert(withPassword.find('@'), ":" + secret);
    const ProgramRun pushed =
        pharmacyDb({"push", "--branch", "North", "--to", withPassword}, northFolder.path());
    EXPECT_EQ(pushed.err, "Pushed 3 ledger lines and 3 lots of North\n");
    EXPECT_EQ(pushed.exitStatus, 0);
}

// libpq is opened only when a command reaches the chain: where it cannot be
// (a broken copy found first on the library path here), the command says why
// as it says any other failure to connect, and nothing is pushed.
TEST_F(PushRun, ALibpqThatCannotBeOpenedIsSaidAndNothingIsPushed) {
    makeBranch(northFolder.path(), "Ibuprofen,N1,2024/01/01,2031/01/01,4\n");
    const TemporaryDirectory libraries;
    writeFile(libraries.path() / "libpq.so.5", "");
    RunOptions options;
    options.environment = {{"LD_LIBRARY_PATH", libraries.path().string()}};
    const ProgramRun run = pharmacyDb({"push", "--branch", "North", "--to", conninfo(north)},
                                      northFolder.path(), options);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "pharmacy-db: the chain's database cannot be reached (" +
                           (libraries.path() / "libpq.so.5").string() +
                           ": file too short); nothing was pushed\n");
    EXPECT_EQ(run.exitStatus, 2);
    EXPECT_EQ(chainState(), " 0 0 0");
    // The commands of one file never open it.
    const ProgramRun stock = pharmacyDb({"stock", "--format", "csv"}, northFolder.path(), options);
    EXPECT_EQ(stock.exitStatus, 0) << stock.err;
}

} // namespace
