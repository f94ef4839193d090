#pragma once

// The report's chart of the boxes a few drugs held on each day of a
// window, as inline SVG: a line a drug, the days along with their dates,
// the boxes up with round ticks, and a legend, laid out so that nothing
// runs past its edges.

#include "stock_history.h"

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

// Round values from at most `low` to at least `high` (low <= high), a step
// of 1, 2 or 5 times a power of ten apart, some five steps in all.
std::vector<std::int64_t> roundTicks(std::int64_t low, std::int64_t high);

// The days, from the first, that the date axis names: the last one (today)
// and every `step` days before it, at most some eight in all.
std::vector<std::size_t> labelledDays(std::size_t days);

// The chart of `drugs` (each with as many days' boxes, one or more), the
// window beginning on `first`; nothing for no drug.
std::string stockChartSvg(std::chrono::sys_days first, std::span<const DrugHistory> drugs);
