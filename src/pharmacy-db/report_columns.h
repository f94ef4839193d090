#pragma once

// The columns of each report's rows: their names (the CSV header and the
// JSON keys) and the cell each takes from a row.

#include "audit.h"
#include "expiring.h"
#include "output.h"
#include "reports.h"

#include <span>

std::span<const Column<ExpiringRow>> expiringColumns();
std::span<const Column<LotRow>> lotColumns();
std::span<const Column<StockRow>> stockColumns();
std::span<const Column<Finding>> findingColumns();
std::span<const Column<ExportLotRow>> exportLotColumns();
std::span<const Column<ExportDrugRow>> exportDrugColumns();
