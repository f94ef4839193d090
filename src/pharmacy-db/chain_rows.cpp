// What the chain's listings and check --witness share: the chain's database
// opened to be read, its refusals said, the numbers it sends read.
#include "chain_rows.h"

#include "chain_database.h"
#include "program_name.h"

#include <charconv>

std::int64_t integerOf(std::string_view digits) {
    std::int64_t value = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return value;
}

int chainReadFailed(const CommandRun& run, const PgConnection& chain, const PgResult& result) {
    std::string reason = result.error();
    if (reason.empty() || reason == "no result") {
        reason = chain.lastError();
    }
    run.err << programName << ": the chain's database could not be read (" << reason << ")\n";
    return 2;
}

std::optional<PgConnection> openChainToRead(const CommandRun& run, std::string_view nothingDone) {
    std::optional<PgConnection> chain = connectToChain(run, nothingDone);
    if (!chain) {
        return std::nullopt;
    }
    const auto refuse = [&](const std::string& reason) -> std::optional<PgConnection> {
        run.err << programName << ": " << reason << "; nothing was " << nothingDone << '\n';
        return std::nullopt;
    };
    std::string error;
    const std::optional<int> version = chainVersionOf(*chain, error);
    if (!error.empty()) {
        return refuse("the chain's database could not be read (" + error + ")");
    }
    if (!version) {
        return refuse(
            "the chain's database has no schema pharmacy_chain: run pharmacy-db chain init there "
            "first");
    }
    if (*version != chainSchemaVersion) {
        return refuse("schema pharmacy_chain is at version " + std::to_string(*version) +
                      ", which this program does not know (it reads version " +
                      std::to_string(chainSchemaVersion) + ")");
    }
    if (const PgResult begun = chain->exec("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
        !begun.ok()) {
        return refuse("the chain's database could not be read (" + begun.error() + ")");
    }
    return chain;
}
