#pragma once

// pharmacy-db ledger: the stock ledger's entries, filtered, and its head;
// and the acknowledgement of a line. The command's run and options, which
// ledger_command.cpp defines too, are declared with the others in command_table.h.

#include "output.h"
#include "store/ledger.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Which entries are listed: every filter given must hold. Days compare with
// the entry's local date, both ends included.
struct LedgerQuery {
    std::optional<std::chrono::year_month_day> since;
    std::optional<std::chrono::year_month_day> until;
    std::optional<std::string> drug;
    std::optional<std::string> lot;
    std::optional<std::string> user;
};

struct LedgerRow {
    LedgerRecord record;
    std::string detail; // the entry's, or the file's counts for opened and save
};
std::span<const Column<LedgerRow>> ledgerColumns();
// An entry's row, its detail as the listing shows it.
LedgerRow ledgerRowOf(LedgerRecord&& record);

// The entries of the ledger beside `databasePath` that `query` selects, in
// the ledger's order, up to the first broken line (said on `err`); nothing,
// with the reason on `err`, when there is no ledger or it cannot be read.
std::optional<std::vector<LedgerRow>> ledgerRows(const std::string& databasePath,
                                                 const LedgerQuery& query, std::ostream& err);

// The SHA-256 of the ledger's last line; nothing, with the reason on `err`,
// when there is no ledger or it cannot be read.
std::optional<std::string> ledgerHead(const std::string& databasePath, std::ostream& err);

// Why the ledger at `ledger` cannot be read, from errno: "no ledger" where
// it is not there.
void sayLedgerUnreadable(const std::string& ledger, std::ostream& err);

// Where and why the chain breaks: "line N, after line N-1: REASON".
std::string ledgerBreakDetail(const LedgerReading& reading);

// pharmacy-db ledger --acknowledge LINE --note NOTE: appends an `acknowledged`
// entry, detail "line LINE: NOTE", under the save's lock, so that check no
// longer counts the findings of that line. Returns the status: 2, with one
// line on `err` and nothing written, for a LINE that is no line of the
// ledger, a note missing, empty or holding a control character, or no ledger.
int acknowledgeLedgerLine(const std::string& databasePath, std::string_view line,
                          const std::optional<std::string>& note, std::ostream& err);
