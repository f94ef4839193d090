// Pushes that do not end as they began: killed while the COPY runs (the test
// build stops itself there, after its first block of lines), two at once,
// one waiting for another. The chain's database is left as it was, and the
// next push resumes.
#include "chain_fixture.h"
#include "file_layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A PostgreSQL server of one test's own (tools/test-postgres), which it may
// stop and start again; removed whatever fails.
class OwnServer {
public:
    OwnServer() : folder("/tmp/pharmacy-own-postgres-" + std::to_string(::getpid())) {
        started = run("start");
    }
    OwnServer(const OwnServer&) = delete;
    OwnServer& operator=(const OwnServer&) = delete;
    ~OwnServer() { run("stop"); }
    bool run(const std::string& command) const {
        const std::string line = std::string("'") + PHARMACY_TEST_POSTGRES_SCRIPT + "' " + command +
                                 " '" + folder + "' >/dev/null";
        return std::system(line.c_str()) == 0;
    }
    std::string conninfo(const std::string& database) const {
        return "host=" + folder + " dbname=" + database + " user=postgres";
    }

    const std::string folder;
    bool started = false;
};

// A push of the test build, stopped by its seam once it has sent its first
// block of ledger lines; killed, if still there, when it goes.
class StoppedPush {
public:
    StoppedPush(const fs::path& folder, const std::vector<std::string>& arguments) {
        std::vector<std::string> words = {PHARMACY_DB_TEST_CLOCKS_PROGRAM};
        words.insert(words.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& word : words) {
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);
        const std::string err = (streams / "stderr").string();
        child = ::fork();
        if (child == 0) {
            const int errFile = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int nothing = ::open("/dev/null", O_RDWR);
            if (errFile < 0 || nothing < 0 || ::dup2(nothing, 0) < 0 || ::dup2(nothing, 1) < 0 ||
                ::dup2(errFile, 2) < 0 || ::chdir(folder.c_str()) != 0) {
                ::_exit(127);
            }
            ::setenv("PHARMACY_PUSH_STOP_AFTER", "1", 1);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
    }
    StoppedPush(const StoppedPush&) = delete;
    StoppedPush& operator=(const StoppedPush&) = delete;
    ~StoppedPush() {
        if (child > 0 && !ended) {
            kill();
        }
    }

    // Whether it stopped itself (rather than ending first).
    bool stopped() {
        int status = 0;
        if (::waitpid(child, &status, WUNTRACED) != child) {
            return false;
        }
        ended = !WIFSTOPPED(status);
        return WIFSTOPPED(status);
    }
    void kill() {
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ended = true;
    }
    // Lets it go on, and waits for its end: its exit status.
    int resume() {
        ::kill(child, SIGCONT);
        int status = 0;
        ::waitpid(child, &status, 0);
        ended = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string err() const { return readFile(streams / "stderr"); }

private:
    TemporaryDirectory streams;
    pid_t child = -1;
    bool ended = false;
};

class InterruptedPush : public ChainTest {
protected:
    void SetUp() override {
        ChainTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        initChain();
        north = branchRole("north");
        writeFile(folder / "pharmacy.cereal", layout::encode(layout::twoDrugs()));
    }
    // A delivery of `lots` lots of Ibuprofen, ids from `first` on: a line of
    // the ledger each.
    void receive(int first, int lots) {
        std::string delivery = "drug,lot,manufacture,expiration,boxes\n";
        for (int lot = first; lot < first + lots; ++lot) {
            delivery += "Ibuprofen,B" + std::to_string(lot) + ",2024/01/01,2031/01/01,1\n";
        }
        writeFile(folder / "delivery.csv", delivery);
        const ProgramRun received =
            pharmacyDb({"receive", "delivery.csv", "--today", "2024/06/01"}, folder.path());
        ASSERT_EQ(received.exitStatus, 0) << received.err;
    }
    std::vector<std::string> pushArguments(std::vector<std::string> more = {}) const {
        std::vector<std::string> arguments = {"push", "--to", conninfo(north)};
        arguments.insert(arguments.end(), more.begin(), more.end());
        return arguments;
    }
    ProgramRun push(std::vector<std::string> more = {}) {
        return pharmacyDb(pushArguments(std::move(more)), folder.path());
    }
    // Waits for the server's session of a killed push to end (it ends as
    // soon as the server reads the closed socket).
    std::string copying() const {
        return value("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() "
                     "AND query LIKE 'COPY pharmacy_chain.ledger_lines%'");
    }
    void awaitSessionsGone() const {
        for (int tries = 0; tries < 2000 && copying() != "0"; ++tries) {
            ::usleep(5000);
        }
        ASSERT_EQ(copying(), "0");
    }
    std::string chainState() const {
        return value("SELECT concat((SELECT string_agg(branch, ',') FROM "
                     "pharmacy_chain.branches), ' ', (SELECT count(*) FROM "
                     "pharmacy_chain.ledger_lines), ' ', (SELECT count(*) FROM "
                     "pharmacy_chain.pushes), ' ', (SELECT count(*) FROM pharmacy_chain.lots))");
    }
    std::string chainLedger() const {
        return value("SELECT coalesce(string_agg(text || E'\\n', '' ORDER BY line), '') FROM "
                     "pharmacy_chain.ledger_lines");
    }

    std::string north;
    TemporaryDirectory folder;
};

TEST_F(InterruptedPush, AFirstPushKilledWhileItsLinesGoLeavesNothingAndIsMadeAgain) {
    receive(1, 12000); // some 3 MB of ledger: blocks of 1 MiB
    {
        StoppedPush killed(folder.path(), pushArguments({"--branch", "North"}));
        ASSERT_TRUE(killed.stopped()) << killed.err();
        EXPECT_EQ(copying(), "1"); // the COPY is under way
        killed.kill();
        EXPECT_EQ(killed.err(), "");
    }
    awaitSessionsGone();
    EXPECT_EQ(chainState(), " 0 0 0");

    const ProgramRun unnamed = push();
    EXPECT_EQ(unnamed.err, "pharmacy-db: this ledger has not been pushed before: name its branch "
                           "with --branch NAME; nothing was pushed\n");
    EXPECT_EQ(unnamed.exitStatus, 2);
    const ProgramRun again = push({"--branch", "North"});
    EXPECT_EQ(again.err, "Pushed 12002 ledger lines and 12002 lots of North\n");
    EXPECT_EQ(again.exitStatus, 0);
    EXPECT_EQ(chainLedger(), readFile(folder / "pharmacy.ledger"));
}

TEST_F(InterruptedPush, ALaterPushKilledWhileItsLinesGoLeavesTheEarlierOneAndResumes) {
    receive(1, 1);
    ASSERT_EQ(push({"--branch", "North"}).err, "Pushed 3 ledger lines and 3 lots of North\n");
    receive(2, 12000);
    {
        StoppedPush killed(folder.path(), pushArguments());
        ASSERT_TRUE(killed.stopped()) << killed.err();
        killed.kill();
    }
    awaitSessionsGone();
    EXPECT_EQ(chainState(), "North 3 1 3");

    const ProgramRun resumed = push();
    EXPECT_EQ(resumed.err, "Pushed 12001 ledger lines and 12003 lots of North\n");
    EXPECT_EQ(resumed.exitStatus, 0);
    EXPECT_EQ(chainLedger(), readFile(folder / "pharmacy.ledger"));
    EXPECT_EQ(value("SELECT string_agg(first_line || '-' || last_line, ',' ORDER BY push) FROM "
                    "pharmacy_chain.pushes"),
              "1-3,4-12004");
}

TEST_F(InterruptedPush, ASecondPushOfTheBranchWaitsThenSaysAnotherIsUnderWay) {
    receive(1, 12000);
    StoppedPush first(folder.path(), pushArguments({"--branch", "North"}));
    ASSERT_TRUE(first.stopped()) << first.err();
    const ProgramRun second = push({"--branch", "North"});
    EXPECT_EQ(second.out, "");
    EXPECT_EQ(second.err, "pharmacy-db: another push of North is under way; nothing was pushed\n");
    EXPECT_EQ(second.exitStatus, 2);
    first.kill();
    awaitSessionsGone();
    EXPECT_EQ(chainState(), " 0 0 0");
}

TEST_F(InterruptedPush, AServerStoppedDuringAPushLosesNothingAndTheNextPushResumes) {
    const OwnServer server;
    ASSERT_TRUE(server.started);
    ASSERT_TRUE(runSql(server.conninfo("postgres"), "CREATE DATABASE chain").ok());
    const std::string to = server.conninfo("chain");
    ASSERT_EQ(pharmacyDb({"chain", "init", "--to", to}, folder.path()).exitStatus, 0);
    receive(1, 1);
    ASSERT_EQ(pharmacyDb({"push", "--branch", "North", "--to", to}, folder.path()).exitStatus, 0);
    receive(2, 12000);

    StoppedPush cut(folder.path(), {"push", "--to", to});
    ASSERT_TRUE(cut.stopped()) << cut.err();
    ASSERT_TRUE(server.run("halt"));
    EXPECT_EQ(cut.resume(), 2);
    const std::string err = cut.err();
    EXPECT_TRUE(err.starts_with("pharmacy-db: the connection to the chain's database was lost ("))
        << err;
    EXPECT_TRUE(err.ends_with("); nothing was pushed\n")) << err;
    EXPECT_EQ(std::ranges::count(err, '\n'), 1) << err;

    ASSERT_TRUE(server.run("resume"));
    const auto lines = [&] {
        const SqlOutcome counted = runSql(
            to, "SELECT count(*) || ' ' || (SELECT count(*) FROM pharmacy_chain.pushes) FROM "
                "pharmacy_chain.ledger_lines");
        return counted.ok() ? counted.rows.at(0).at(0).value_or("") : counted.error;
    };
    EXPECT_EQ(lines(), "3 1");
    const ProgramRun resumed = pharmacyDb({"push", "--to", to}, folder.path());
    EXPECT_EQ(resumed.err, "Pushed 12001 ledger lines and 12003 lots of North\n");
    EXPECT_EQ(resumed.exitStatus, 0);
    EXPECT_EQ(lines(), "12004 2");
}

TEST_F(InterruptedPush, TwoFirstPushesAtOnceNameTheBranchOnce) {
    receive(1, 12000);
    auto one = std::async(std::launch::async, [&] { return push({"--branch", "North"}); });
    auto other = std::async(std::launch::async, [&] { return push({"--branch", "North"}); });
    std::vector<std::string> said = {one.get().err, other.get().err};
    std::ranges::sort(said);
    EXPECT_EQ(said,
              (std::vector<std::string>{"North is up to date\n",
                                        "Pushed 12002 ledger lines and 12002 lots of North\n"}));
    EXPECT_EQ(chainState(), "North 12002 1 12002");
    EXPECT_EQ(chainLedger(), readFile(folder / "pharmacy.ledger"));
}

} // namespace
