#pragma once

// The tests' own PostgreSQL server (tools/test-postgres, started once by the
// CTest fixture `postgres`): each test gets a database of its own on it,
// reached over the Unix socket in the server's folder, and runs SQL there as
// any role it creates.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The folder of the server binaries, found as tools/test-postgres finds them;
// empty when they are not installed.
std::string postgresServerBinaries();

// What a statement gave: its rows (a NULL as nullopt), or the server's refusal.
struct SqlOutcome {
    std::vector<std::vector<std::optional<std::string>>> rows;
    std::string error; // empty when it succeeded
    std::string sqlState;
    bool ok() const { return error.empty(); }
};

// A test with a fresh database of its own, named after the test, created in
// SetUp; the test is skipped, saying why, where the server binaries are
// absent. PG* variables and HOME are cleared first, so that neither the
// test nor the programs it runs fall back to another server.
class ChainDatabaseTest : public testing::Test {
protected:
    void SetUp() override;

    // libpq's key=value conninfo of the test's database as `role`.
    std::string conninfo(std::string_view role = "postgres") const;
    // The same as a postgresql:// URI.
    std::string uri(std::string_view role = "postgres") const;
    const std::string& databaseName() const { return name; }
    // A role of this test's own (the server's roles are shared by every
    // test), named after the test: its name. `attributes` follow
    // CREATE ROLE ... (such as "LOGIN PASSWORD 'x'").
    std::string createRole(std::string_view suffix, std::string_view attributes = "LOGIN");

    // Runs `sql` in the test's database as `role`.
    SqlOutcome trySql(std::string_view sql, std::string_view role = "postgres") const;
    // The same, failing the test when the server refuses it.
    SqlOutcome sql(std::string_view sql, std::string_view role = "postgres") const;
    // The one value of the first row of `sql`'s result ("" for none, "NULL" for NULL).
    std::string value(std::string_view sql, std::string_view role = "postgres") const;

private:
    std::string name;
};

// Runs `sql` on `conninfo`: for a statement in a database that is not a test's own.
SqlOutcome runSql(const std::string& conninfo, std::string_view sql);
// The Unix socket's folder of the tests' server.
std::string testServerFolder();
