#include "test_postgres.h"

#include <libpq-fe.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <unistd.h>

namespace fs = std::filesystem;

extern char** environ;

namespace {

bool holdsServer(const fs::path& folder) {
    return ::access((folder / "initdb").c_str(), X_OK) == 0 &&
           ::access((folder / "pg_ctl").c_str(), X_OK) == 0;
}

std::string pgConfigBindir() {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen("pg_config --bindir 2>/dev/null", "r"),
                                               ::pclose);
    if (!pipe) {
        return {};
    }
    std::array<char, 4096> line{};
    if (std::fgets(line.data(), static_cast<int>(line.size()), pipe.get()) == nullptr) {
        return {};
    }
    std::string folder(line.data());
    while (!folder.empty() && std::isspace(static_cast<unsigned char>(folder.back()))) {
        folder.pop_back();
    }
    return folder;
}

// Clears every PG* variable and HOME (~/.pgpass, ~/.pg_service.conf).
void clearClientEnvironment() {
    std::vector<std::string> names;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        if (text.starts_with("PG")) {
            names.emplace_back(text.substr(0, text.find('=')));
        }
    }
    for (const std::string& variable : names) {
        ::unsetenv(variable.c_str());
    }
    ::unsetenv("HOME");
}

std::string quoteIdentifier(std::string_view name) {
    std::string quoted = "\"";
    for (const char c : name) {
        quoted += c;
        if (c == '"') {
            quoted += '"';
        }
    }
    return quoted + "\"";
}

// A database's or role's name from the test's: lower case, letters, digits
// and '_', at most 63 bytes with a hash of the whole kept at the end.
std::string nameOfTest() {
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    std::string whole = std::string(info->test_suite_name()) + "_" + info->name();
    std::string name = "t_";
    for (const char c : whole) {
        name += std::isalnum(static_cast<unsigned char>(c)) != 0
                    ? static_cast<char>(std::tolower(static_cast<unsigned char>(c)))
                    : '_';
    }
    if (name.size() > 40) {
        const std::size_t hash = std::hash<std::string>{}(whole);
        name = name.substr(0, 32) + "_" + std::to_string(hash % 1000000);
    }
    return name;
}

std::string conninfoOf(std::string_view database, std::string_view role) {
    return "host=" + testServerFolder() + " dbname=" + std::string(database) +
           " user=" + std::string(role) + " connect_timeout=10";
}

} // namespace

std::string testServerFolder() {
    return PHARMACY_TEST_POSTGRES_DIR;
}

std::string postgresServerBinaries() {
    if (const std::string folder = pgConfigBindir(); !folder.empty() && holdsServer(folder)) {
        return folder;
    }
    std::vector<fs::path> found;
    std::error_code error;
    for (const auto& version : fs::directory_iterator("/usr/lib/postgresql", error)) {
        if (holdsServer(version.path() / "bin")) {
            found.push_back(version.path() / "bin");
        }
    }
    if (found.empty()) {
        return {};
    }
    return std::ranges::max(
               found, {},
               [](const fs::path& bin) { return std::atoi(bin.parent_path().filename().c_str()); })
        .string();
}

SqlOutcome runSql(const std::string& conninfo, std::string_view sql) {
    SqlOutcome outcome;
    const std::unique_ptr<PGconn, void (*)(PGconn*)> connection(PQconnectdb(conninfo.c_str()),
                                                                PQfinish);
    if (PQstatus(connection.get()) != CONNECTION_OK) {
        outcome.error = PQerrorMessage(connection.get());
        if (outcome.error.empty()) {
            outcome.error = "no connection";
        }
        return outcome;
    }
    const std::unique_ptr<PGresult, void (*)(PGresult*)> result(
        PQexec(connection.get(), std::string(sql).c_str()), PQclear);
    const ExecStatusType status = PQresultStatus(result.get());
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        outcome.error = PQresultErrorMessage(result.get());
        if (const char* state = PQresultErrorField(result.get(), PG_DIAG_SQLSTATE)) {
            outcome.sqlState = state;
        }
        if (outcome.error.empty()) {
            outcome.error = "failed";
        }
        return outcome;
    }
    for (int row = 0; row < PQntuples(result.get()); ++row) {
        auto& values = outcome.rows.emplace_back();
        for (int column = 0; column < PQnfields(result.get()); ++column) {
            if (PQgetisnull(result.get(), row, column) != 0) {
                values.emplace_back(std::nullopt);
            } else {
                values.emplace_back(
                    std::string(PQgetvalue(result.get(), row, column),
                                static_cast<std::size_t>(PQgetlength(result.get(), row, column))));
            }
        }
    }
    return outcome;
}

void ChainDatabaseTest::SetUp() {
    clearClientEnvironment();
    if (postgresServerBinaries().empty()) {
        GTEST_SKIP() << "PostgreSQL's server binaries are not installed (none by pg_config "
                        "--bindir nor under /usr/lib/postgresql/*/bin)";
    }
    name = nameOfTest();
    const std::string server = conninfoOf("postgres", "postgres");
    // Left by an earlier run of this test on the same server: its roles too.
    SqlOutcome dropped = runSql(server, "DROP DATABASE IF EXISTS " + name + " WITH (FORCE)");
    ASSERT_TRUE(dropped.ok()) << "the tests' server in " << testServerFolder()
                              << " cannot be reached (ctest starts it: tools/test-postgres start "
                              << testServerFolder() << "): " << dropped.error;
    const SqlOutcome roles =
        runSql(server, "SELECT rolname FROM pg_roles WHERE starts_with(rolname, '" + name + "_')");
    ASSERT_TRUE(roles.ok()) << roles.error;
    for (const auto& row : roles.rows) {
        ASSERT_TRUE(runSql(server, "DROP ROLE " + quoteIdentifier(*row[0])).ok());
    }
    const SqlOutcome created = runSql(server, "CREATE DATABASE " + name);
    ASSERT_TRUE(created.ok()) << created.error;
}

std::string ChainDatabaseTest::conninfo(std::string_view role) const {
    return conninfoOf(name, role);
}

std::string ChainDatabaseTest::uri(std::string_view role) const {
    // The socket's folder as the host, percent-encoded.
    std::string host;
    for (const char c : testServerFolder()) {
        host += c == '/' ? std::string("%2F") : std::string(1, c);
    }
    return "postgresql://" + std::string(role) + "@" + host + "/" + name;
}

std::string ChainDatabaseTest::createRole(std::string_view suffix, std::string_view attributes) {
    const std::string role = name + "_" + std::string(suffix);
    const SqlOutcome created = runSql(conninfoOf("postgres", "postgres"),
                                      "CREATE ROLE " + role + " " + std::string(attributes));
    EXPECT_TRUE(created.ok()) << created.error;
    return role;
}

SqlOutcome ChainDatabaseTest::trySql(std::string_view statement, std::string_view role) const {
    return runSql(conninfo(role), statement);
}

SqlOutcome ChainDatabaseTest::sql(std::string_view statement, std::string_view role) const {
    SqlOutcome outcome = trySql(statement, role);
    EXPECT_TRUE(outcome.ok()) << statement << ": " << outcome.error;
    return outcome;
}

std::string ChainDatabaseTest::value(std::string_view statement, std::string_view role) const {
    const SqlOutcome outcome = sql(statement, role);
    if (outcome.rows.empty() || outcome.rows[0].empty()) {
        return {};
    }
    return outcome.rows[0][0].value_or("NULL");
}
