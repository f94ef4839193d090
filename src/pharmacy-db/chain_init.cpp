// chain init: the chain's schema created in its database, once.
#include "chain_database.h"
#include "command_table.h"
#include "program_name.h"

#include <charconv>
#include <string>

std::optional<PgConnection> connectToChain(const CommandRun& run, std::string_view nothingDone) {
    std::string reason;
    std::optional<PgConnection> chain = PgConnection::open(run.arguments.chainTo.given(), reason);
    if (!chain) {
        run.err << programName << ": the chain's database cannot be reached (" << reason
                << "); nothing was " << nothingDone << '\n';
    }
    return chain;
}

std::optional<int> chainVersionOf(const PgConnection& chain, std::string& error) {
    const PgResult found = chain.exec(
        "SELECT to_regclass('pharmacy_chain.schema_version') IS NOT NULL FROM pg_namespace "
        "WHERE nspname = 'pharmacy_chain'");
    if (!found.ok()) {
        error = found.error();
        return std::nullopt;
    }
    if (found.rows() == 0) {
        return std::nullopt;
    }
    if (found.text(0, 0) != "t") {
        return 0;
    }
    const PgResult version = chain.exec("SELECT max(version) FROM pharmacy_chain.schema_version");
    if (!version.ok()) {
        error = version.error();
        return std::nullopt;
    }
    int number = 0;
    const std::string_view digits = version.rows() > 0 ? version.text(0, 0) : "";
    std::from_chars(digits.data(), digits.data() + digits.size(), number);
    return number;
}

void chainToOption(CLI::App& command, CommandArguments& arguments) {
    arguments.chainTo.options.push_back(
        command
            .add_option("--to", arguments.chainTo.value,
                        "libpq's connection string of the chain's database (default: "
                        "PGHOST, PGSERVICE and the rest of libpq's environment)")
            ->type_name("CONNINFO"));
}

// Status 1 where the schema is there already, at this version.
int runChainInit(const CommandRun& run) {
    const std::optional<PgConnection> chain = connectToChain(run, "created");
    if (!chain) {
        return 2;
    }
    const auto refuse = [&](const std::string& reason) {
        run.err << programName << ": " << reason << "; nothing was created\n";
        return 2;
    };
    // One transaction: a schema is made whole or not at all, and two inits
    // at once wait for each other.
    if (const PgResult begun = chain->exec("BEGIN"); !begun.ok()) {
        return refuse("the transaction could not begin: " + begun.error());
    }
    if (const PgResult locked =
            chain->exec("SELECT pg_advisory_xact_lock(hashtext('pharmacy_chain'))");
        !locked.ok()) {
        return refuse("the schema could not be locked: " + locked.error());
    }
    std::string error;
    const std::optional<int> version = chainVersionOf(*chain, error);
    if (!error.empty()) {
        return refuse("the schema could not be read: " + error);
    }
    if (version && *version == chainSchemaVersion) {
        run.err << programName << ": schema pharmacy_chain is already at version "
                << chainSchemaVersion << "; nothing was created\n";
        return 1;
    }
    if (version && *version == 0) {
        return refuse("a schema pharmacy_chain is there, without a schema_version table: it is "
                      "not the chain's");
    }
    if (version) {
        return refuse("schema pharmacy_chain is at version " + std::to_string(*version) +
                      ", which this program does not know (it makes version " +
                      std::to_string(chainSchemaVersion) + ")");
    }
    if (const PgResult made = chain->execScript(std::string(chainSchemaSql)); !made.ok()) {
        return refuse("the schema could not be created: " + made.error());
    }
    if (const PgResult committed = chain->exec("COMMIT"); !committed.ok()) {
        return refuse("the schema could not be committed: " + committed.error());
    }
    run.err << "Created schema pharmacy_chain at version " << chainSchemaVersion << '\n';
    return 0;
}
