#pragma once

// The name that begins pharmacy-db's messages, its help and its ledger entries.

#include <string_view>

inline constexpr std::string_view programName = "pharmacy-db";
