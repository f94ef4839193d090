// chain init on the tests' own server, and what the schema's GRANTs and
// row-level security let a branch role do: the server refuses the rest.
#include "chain_fixture.h"

#include <gtest/gtest.h>

namespace {

using ChainInit = ChainTest;

TEST_F(ChainInit, MakesTheSchemaOnceAtItsVersion) {
    const ProgramRun first = pharmacyDb({"chain", "init", "--to", conninfo(owner)}, scratch.path());
    EXPECT_EQ(first.out, "");
    EXPECT_EQ(first.err, "Created schema pharmacy_chain at version 1\n");
    EXPECT_EQ(first.exitStatus, 0);
    EXPECT_EQ(value("SELECT string_agg(version::text, ',') FROM pharmacy_chain.schema_version"),
              "1");
    EXPECT_EQ(value("SELECT nspowner::regrole::text FROM pg_namespace WHERE nspname = "
                    "'pharmacy_chain'"),
              owner);
    EXPECT_EQ(value("SELECT string_agg(relname, ',' ORDER BY relname) FROM pg_class WHERE "
                    "relnamespace = 'pharmacy_chain'::regnamespace AND relkind = 'r' AND "
                    "relrowsecurity"),
              "branches,descriptions,lots,pushes");

    const ProgramRun again = pharmacyDb({"chain", "init", "--to", uri(owner)}, scratch.path());
    EXPECT_EQ(again.err,
              "pharmacy-db: schema pharmacy_chain is already at version 1; nothing was created\n");
    EXPECT_EQ(again.exitStatus, 1);
}

TEST_F(ChainInit, RefusesASchemaOfThatNameThatIsNotTheChainsOrIsNewer) {
    sql("CREATE SCHEMA pharmacy_chain AUTHORIZATION " + owner);
    const ProgramRun foreign =
        pharmacyDb({"chain", "init", "--to", conninfo(owner)}, scratch.path());
    EXPECT_EQ(foreign.err, "pharmacy-db: a schema pharmacy_chain is there, without a "
                           "schema_version table: it is not the chain's; nothing was created\n");
    EXPECT_EQ(foreign.exitStatus, 2);

    sql("CREATE TABLE pharmacy_chain.schema_version (version integer); "
        "INSERT INTO pharmacy_chain.schema_version VALUES (1), (7)",
        owner);
    const ProgramRun newer = pharmacyDb({"chain", "init", "--to", conninfo(owner)}, scratch.path());
    EXPECT_EQ(newer.err, "pharmacy-db: schema pharmacy_chain is at version 7, which this program "
                         "does not know (it makes version 1); nothing was created\n");
    EXPECT_EQ(newer.exitStatus, 2);
}

TEST_F(ChainInit, ARoleWithoutTheRightToCreateASchemaLeavesNothing) {
    const std::string stranger = createRole("stranger");
    const ProgramRun init =
        pharmacyDb({"chain", "init", "--to", conninfo(stranger)}, scratch.path());
    EXPECT_EQ(init.err, "pharmacy-db: the schema could not be created: permission denied for "
                        "database " +
                            databaseName() + "; nothing was created\n");
    EXPECT_EQ(init.exitStatus, 2);
    EXPECT_EQ(value("SELECT count(*) FROM pg_namespace WHERE nspname = 'pharmacy_chain'"), "0");
}

// Two branches' rows, put there by the owner, and what each branch's role
// may do with them.
class BranchRoles : public ChainTest {
protected:
    void SetUp() override {
        ChainTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        initChain();
        north = branchRole("north");
        south = branchRole("south");
        const std::string line = "'{}', repeat('a', 64), repeat('0', 64), "
                                 "'2026-01-01T10:00:00+00:00', 'u', 'pharmacy', 1, 'opened', 1";
        sql("INSERT INTO pharmacy_chain.branches (branch, first_line_sha256, role) VALUES "
            "('North', repeat('1', 64), '" +
                north + "'), ('South', repeat('2', 64), '" + south +
                "');"
                "INSERT INTO pharmacy_chain.ledger_lines (branch, line, text, sha256, prev, time, "
                "\"user\", program, pid, operation, push) VALUES ('North', 1, " +
                line +
                "), "
                "('South', 1, " +
                line +
                ");"
                "INSERT INTO pharmacy_chain.descriptions VALUES "
                "('North', 1, 'Aspirin', 'tablet', '[]', '', '{}', '{}', 'Lab', '', 1, '', ''),"
                "('South', 1, 'Aspirin', 'tablet', '[]', '', '{}', '{}', 'Lab', '', 1, '', '');"
                "INSERT INTO pharmacy_chain.lots VALUES "
                "('North', 1, 1, 'Aspirin', 'L1', '2025/01/01', NULL, '2027/01/01', NULL, 5),"
                "('South', 1, 1, 'Aspirin', 'L1', '2025/01/01', NULL, '2027/01/01', NULL, 7)",
            owner);
    }
    std::string lots() const {
        return value("SELECT string_agg(branch || ':' || lot || ':' || boxes, ',' ORDER BY "
                     "branch) FROM pharmacy_chain.lots");
    }

    std::string north;
    std::string south;
};

TEST_F(BranchRoles, NoLedgerLineIsChangedOrDeletedNorAnotherBranchsRowTouched) {
    // The server's refusal of each, by its SQLSTATE (42501: no privilege,
    // or a row that the policy does not let in).
    const struct {
        const char* sql;
        const char* state;
    } refused[] = {
        {"UPDATE pharmacy_chain.ledger_lines SET text = 'x' WHERE branch = 'North'", "42501"},
        {"DELETE FROM pharmacy_chain.ledger_lines WHERE branch = 'North'", "42501"},
        {"TRUNCATE pharmacy_chain.ledger_lines", "42501"},
        {"UPDATE pharmacy_chain.lots SET boxes = 0", "42501"},
        {"UPDATE pharmacy_chain.branches SET role = current_user", "42501"},
        {"DELETE FROM pharmacy_chain.branches", "42501"},
        {"INSERT INTO pharmacy_chain.ledger_lines (branch, line, text, sha256, prev, time, "
         "\"user\", program, pid, operation, push) VALUES ('South', 2, '{}', '', '', '', '', '', "
         "1, 'save', 1)",
         "42501"},
        {"INSERT INTO pharmacy_chain.lots VALUES ('South', 1, 2, 'Aspirin', 'L9', '', NULL, '', "
         "NULL, 1)",
         "42501"},
        {"INSERT INTO pharmacy_chain.branches (branch, first_line_sha256, role) VALUES ('East', "
         "repeat('3', 64), 'someone_else')",
         "42501"},
        {"INSERT INTO pharmacy_chain.ledger_lines (branch, line, text, sha256, prev, time, "
         "\"user\", program, pid, operation, push) VALUES ('North', 1, '{}', '', '', '', '', '', "
         "1, 'save', 1)",
         "23505"}, // the line is there: it is not replaced
        {"DROP TABLE pharmacy_chain.lots", "42501"},
    };
    for (const auto& attempt : refused) {
        const SqlOutcome outcome = trySql(attempt.sql, north);
        EXPECT_FALSE(outcome.ok()) << attempt.sql;
        EXPECT_EQ(outcome.sqlState, attempt.state) << attempt.sql << ": " << outcome.error;
    }
    // Another branch's lots are not there to delete.
    sql("DELETE FROM pharmacy_chain.lots WHERE branch = 'South'", north);
    EXPECT_EQ(value("SELECT count(*) FROM pharmacy_chain.lots WHERE branch = 'South'", north), "0");
    EXPECT_EQ(lots(), "North:L1:5,South:L1:7");
    EXPECT_EQ(value("SELECT string_agg(branch || line || text, ',' ORDER BY branch) FROM "
                    "pharmacy_chain.ledger_lines"),
              "North1{},South1{}");
}

TEST_F(BranchRoles, ABranchAddsItsLinesAndReplacesItsOwnLots) {
    sql("INSERT INTO pharmacy_chain.ledger_lines (branch, line, text, sha256, prev, time, "
        "\"user\", program, pid, operation, push) VALUES ('North', 2, '{}', '', '', '', '', '', 1, "
        "'save', 1);"
        "DELETE FROM pharmacy_chain.descriptions WHERE branch = 'North';"
        "INSERT INTO pharmacy_chain.descriptions VALUES "
        "('North', 1, 'Aspirin', 'tablet', '[]', '', '{}', '{}', 'Lab', '', 1, '', '');"
        "INSERT INTO pharmacy_chain.lots VALUES "
        "('North', 1, 1, 'Aspirin', 'L2', '2025/01/01', NULL, '2027/01/01', NULL, 3)",
        north);
    EXPECT_EQ(lots(), "North:L2:3,South:L1:7");
    EXPECT_EQ(value("SELECT count(*) FROM pharmacy_chain.ledger_lines WHERE branch = 'North'"),
              "2");
    // A new branch only under the role's own name.
    sql("INSERT INTO pharmacy_chain.branches (branch, first_line_sha256) VALUES ('North 2', "
        "repeat('4', 64))",
        north);
    EXPECT_EQ(value("SELECT role FROM pharmacy_chain.branches WHERE branch = 'North 2'"), north);
}

} // namespace
