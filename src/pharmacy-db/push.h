#pragma once

// push: a branch's ledger lines that the chain's database has not got yet,
// then its descriptions and lots, sent in one transaction.

#include <cstdint>
#include <string_view>

// Called after each block of ledger lines is handed to the server, with the
// lines sent so far; none in the program itself (a test build stops there,
// so that a test can kill it while the COPY runs).
extern void (*pushBlockSent)(std::uint64_t linesSent);

// How long a push waits for another push of the same branch to end.
inline constexpr std::string_view pushLockWait = "5s";

// Whether `name` may name a branch: 1 to 64 characters of UTF-8 text, none
// of them a control character.
bool isBranchName(std::string_view name);
