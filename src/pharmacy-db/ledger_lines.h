#pragma once

// The ledger's lines as push sends them: each with its text, its SHA-256 and
// its fields, read in blocks as check reads the ledger, never the whole file
// in memory.

#include "store/ledger.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

struct LedgerLine {
    std::uint64_t number = 0; // from 1
    std::string_view text;    // without its line break
    std::string_view sha256;  // of the text and its line break
    // Its fields; null where the line is no entry.
    const LedgerRecord* record = nullptr;
    // Whether its prev is the SHA-256 of the line before it.
    bool chained = false;
};

enum class LedgerLinesEnd {
    read,    // all the lines asked for
    stopped, // `each` returned false
    shorter, // the ledger ended first (the lines it had were given)
    failed,  // a read failed: errno says why
};

// Gives lines 1 to `lines` of the ledger at `path` to `each` in order; a
// last line without its line break is not given.
LedgerLinesEnd readLedgerLines(const std::string& path, std::uint64_t lines,
                               const std::function<bool(const LedgerLine&)>& each);
