#pragma once

// A chain's database on the tests' server: made by chain init as an owner
// that is no superuser, and branch roles given the GRANTs that the manual
// page gives them.

#include "run_program.h"
#include "test_postgres.h"

#include <string>

class ChainTest : public ChainDatabaseTest {
protected:
    void SetUp() override {
        ChainDatabaseTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        owner = createRole("owner");
        sql("GRANT CREATE ON DATABASE " + databaseName() + " TO " + owner);
    }

    ProgramRun pharmacyDb(const std::vector<std::string>& arguments,
                          const std::filesystem::path& folder, const RunOptions& options = {}) {
        return runCommand(PHARMACY_DB_PROGRAM, arguments, folder, options);
    }
    // chain init as the owner, which must succeed.
    void initChain() {
        const ProgramRun init =
            pharmacyDb({"chain", "init", "--to", conninfo(owner)}, scratch.path());
        ASSERT_EQ(init.exitStatus, 0) << init.err;
    }
    // A role that pushes for a branch, with the manual page's GRANTs.
    std::string branchRole(const std::string& suffix, const std::string& attributes = "LOGIN") {
        const std::string role = createRole(suffix, attributes);
        sql("GRANT USAGE ON SCHEMA pharmacy_chain TO " + role +
                ";"
                "GRANT SELECT ON pharmacy_chain.schema_version TO " +
                role +
                ";"
                "GRANT SELECT, INSERT ON pharmacy_chain.branches, pharmacy_chain.pushes,"
                " pharmacy_chain.ledger_lines TO " +
                role +
                ";"
                "GRANT SELECT, INSERT, DELETE ON pharmacy_chain.descriptions, pharmacy_chain.lots "
                "TO " +
                role,
            owner);
        return role;
    }

    std::string owner;
    TemporaryDirectory scratch;
};
