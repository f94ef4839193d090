#pragma once

// The chain's PostgreSQL as pharmacy-db's chain commands and push reach it:
// the connection, said on one line where it fails, and the schema's version.

#include "command_run.h"
#include "postgres.h"

#include <optional>
#include <string_view>

// The schema this program makes and reads (share/chain.sql).
inline constexpr int chainSchemaVersion = 1;
// The schema's file as built into the program.
extern const std::string_view chainSchemaSql;

// Connects to --to's conninfo, or where libpq's environment leads; none when
// it cannot, said as "the chain's database cannot be reached (REASON);
// nothing was NOTHINGDONE".
std::optional<PgConnection> connectToChain(const CommandRun& run, std::string_view nothingDone);

// The version of schema pharmacy_chain: none where there is no such schema,
// 0 where it holds no version table (not the chain's).
std::optional<int> chainVersionOf(const PgConnection& chain, std::string& error);
