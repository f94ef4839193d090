#pragma once

// Rows of two cells for the tests of the output formats, and their bytes as
// one writer writes them.

#include "output.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace pair_rows {

// A row of two cells, a text and a number, or any two cells.
using Pair = std::array<Cell, 2>;
inline constexpr std::array<Column<Pair>, 2> pairColumns{{
    {"text", [](const Pair& row) { return row[0]; }},
    {"number", [](const Pair& row) { return row[1]; }},
}};

inline std::string written(OutputFormat format, const std::vector<Pair>& rows, bool bom = false,
                           std::uint64_t* replaced = nullptr) {
    std::string memory;
    OutputBuffer out(memory);
    const std::uint64_t count = writeRows<Pair>(out, format, bom, pairColumns, rows);
    EXPECT_TRUE(out.flush());
    if (replaced != nullptr) {
        *replaced = count;
    }
    return memory;
}

} // namespace pair_rows
