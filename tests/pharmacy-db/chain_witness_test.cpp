// check --witness against the tests' server: a branch's ledger rewritten
// (a line changed and the chain recomputed, which check --ledger cannot
// see) or cut below what it pushed is found; lines not pushed yet are said.
#include "chain_fixture.h"
#include "file_layout.h"

#include "store/ledger.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

const std::string today = "2027/01/04";

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line + "\n");
    }
    return lines;
}

// The ledger with line `changed` (from 1) replaced by `edit(line)`, and the
// prev of every line after it made the SHA-256 of the line before: a
// rewrite that leaves the chain whole.
std::string rewritten(const std::string& ledger, std::size_t changed,
                      const std::function<std::string(std::string)>& edit) {
    std::vector<std::string> lines = linesOf(ledger);
    lines.at(changed - 1) = edit(lines.at(changed - 1));
    const std::string prevKey = "{\"prev\":\"";
    for (std::size_t k = changed; k < lines.size(); ++k) {
        lines[k].replace(prevKey.size(), 64, sha256Hex(lines[k - 1]));
    }
    std::string whole;
    for (const std::string& line : lines) {
        whole += line;
    }
    return whole;
}

class Witness : public ChainTest {
protected:
    void SetUp() override {
        ChainTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        initChain();
        role = branchRole("north");
        writeFile(folder / "pharmacy.cereal", layout::encode(layout::twoDrugs()));
        ASSERT_NO_FATAL_FAILURE(deliver("N1"));
        ASSERT_NO_FATAL_FAILURE(deliver("N2"));
        const ProgramRun pushed =
            pharmacyDb({"push", "--branch", "North", "--to", conninfo(role)}, folder.path());
        ASSERT_EQ(pushed.exitStatus, 0) << pushed.err;
        pushedLines = linesOf(readFile(folder / "pharmacy.ledger")).size();
        // The day of the push as the chain's database holds it, in UTC, as
        // the program's runs below see it.
        pushDay = value("SELECT to_char(max(pushed_at) AT TIME ZONE 'UTC', 'YYYY/MM/DD') FROM "
                        "pharmacy_chain.pushes");
    }
    void deliver(const std::string& lot) {
        writeFile(folder / "delivery.csv", "drug,lot,manufacture,expiration,boxes\r\n"
                                           "Aspirin," +
                                               lot + ",2026/01/01,2027/06/01,3\r\n");
        const ProgramRun received =
            pharmacyDb({"receive", "delivery.csv", "--today", today}, folder.path());
        ASSERT_EQ(received.exitStatus, 0) << received.err;
    }
    ProgramRun witness(std::vector<std::string> more = {}, const std::string& to = "") {
        std::vector<std::string> arguments{"check", "--witness", "--to",
                                           to.empty() ? conninfo(role) : to};
        arguments.insert(arguments.end(), more.begin(), more.end());
        RunOptions options;
        options.environment = {{"TZ", "UTC"}};
        return pharmacyDb(arguments, folder.path(), options);
    }

    std::string role;
    TemporaryDirectory folder;
    std::size_t pushedLines = 0;
    std::string pushDay;
};

TEST_F(Witness, ALedgerAsPushedIsCleanAndLinesAddedSinceAreSaid) {
    const ProgramRun clean = witness();
    EXPECT_EQ(clean.out, "code  drug  lot  detail\n");
    EXPECT_EQ(clean.err, "");
    EXPECT_EQ(clean.exitStatus, 0);

    ASSERT_NO_FATAL_FAILURE(deliver("N3"));
    const std::size_t added = linesOf(readFile(folder / "pharmacy.ledger")).size() - pushedLines;
    ASSERT_GT(added, 1U);
    const ProgramRun ahead = witness({"--format", "csv"});
    EXPECT_EQ(ahead.out, "code,drug,lot,detail\r\n");
    EXPECT_EQ(ahead.err, std::to_string(added) + " lines not pushed yet\n");
    EXPECT_EQ(ahead.exitStatus, 0);
}

TEST_F(Witness, ALineChangedAndTheChainRecomputedIsFoundWhereCheckSeesNothing) {
    const std::string ledger = readFile(folder / "pharmacy.ledger");
    // The first delivery's lot made 30 boxes: every later line still chains.
    const std::size_t line = 2;
    ASSERT_NE(linesOf(ledger).at(line - 1).find("\"lot\":\"N1\""), std::string::npos);
    writeFile(folder / "pharmacy.ledger", rewritten(ledger, line, [](std::string text) {
                  return text.replace(text.find("\"boxes\":3,"), 10, "\"boxes\":30,");
              }));
    const ProgramRun checked = pharmacyDb({"check", "--ledger"}, folder.path());
    EXPECT_EQ(checked.out.find("ledger-broken"), std::string::npos) << checked.out;

    ASSERT_NO_FATAL_FAILURE(deliver("N3")); // lines after the rewrite are not counted
    const ProgramRun found = witness({"--format", "csv"});
    EXPECT_EQ(found.out, "code,drug,lot,detail\r\n"
                         "ledger-rewritten,,,line 2: not the line 2 that North pushed on " +
                             pushDay + ": the ledger was rewritten from there\r\n");
    EXPECT_EQ(found.err, "");
    EXPECT_EQ(found.exitStatus, 1);

    const ProgramRun pushAgain = pharmacyDb({"push", "--to", conninfo(role)}, folder.path());
    EXPECT_EQ(pushAgain.exitStatus, 2);
}

TEST_F(Witness, ALedgerCutBelowWhatWasPushedNamesTheLastLinePushed) {
    const std::vector<std::string> lines = linesOf(readFile(folder / "pharmacy.ledger"));
    std::string cut;
    for (std::size_t k = 0; k < 4; ++k) {
        cut += lines[k];
    }
    writeFile(folder / "pharmacy.ledger", cut);
    const ProgramRun found = witness({"--format", "jsonl"});
    EXPECT_EQ(found.out, "{\"code\":\"ledger-rewritten\",\"drug\":null,\"lot\":null,\"detail\":"
                         "\"line " +
                             std::to_string(pushedLines) + ": the ledger no longer holds line " +
                             std::to_string(pushedLines) + " that North pushed on " + pushDay +
                             ": it ends at line 4\"}\n");
    EXPECT_EQ(found.err, "");
    EXPECT_EQ(found.exitStatus, 1);
}

TEST_F(Witness, WhatCannotBeAskedIsStatusTwo) {
    const std::string ledger = readFile(folder / "pharmacy.ledger");
    const auto expectRefused = [&](const ProgramRun& run, const std::string& err) {
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, err);
        EXPECT_EQ(run.exitStatus, 2);
    };
    // Line 1 rewritten: the ledger is no branch's the chain knows.
    writeFile(folder / "pharmacy.ledger", rewritten(ledger, 1, [](std::string text) {
                  return text.replace(text.find("\"pid\":"), 6, "\"pid\":9");
              }));
    expectRefused(witness(), "pharmacy-db: the chain's database knows no branch whose ledger "
                             "begins with this one's first line: it was never pushed, or its "
                             "first line was rewritten; nothing was checked\n");
    std::filesystem::remove(folder / "pharmacy.ledger");
    expectRefused(witness(), "pharmacy-db: no ledger pharmacy.ledger; nothing was checked\n");
    writeFile(folder / "pharmacy.ledger", ledger);
    expectRefused(witness({}, "host=" + scratch.path().string()),
                  "pharmacy-db: the chain's database cannot be reached (connection to server on "
                  "socket \"" +
                      scratch.path().string() +
                      "/.s.PGSQL.5432\" failed: No such file or directory Is the server running "
                      "locally and accepting connections on that socket?); nothing was checked\n");

    const ProgramRun toAlone = pharmacyDb({"check", "--to", conninfo(role)}, folder.path());
    EXPECT_EQ(toAlone.err, "pharmacy-db: --to requires --witness\n"
                           "Run 'pharmacy-db --help' for more information.\n");
    EXPECT_EQ(toAlone.exitStatus, 2);
}

} // namespace
