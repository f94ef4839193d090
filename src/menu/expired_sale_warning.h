#pragma once

// The warning of a sale that took boxes from expired lots, on standard error,
// after the sale's own output.

#include "store/drug_description.h"

#include <chrono>
#include <string_view>

// The day a sale compares expiration dates with: the local date, unless a
// test has put another clock in its place.
using DayClock = std::chrono::year_month_day (*)();
extern DayClock saleToday;

// One line for each lot that gave boxes and whose readable expiration date is
// before `today`: "Warning: N boxes sold from lot ID of NAME, expired on DATE".
void warnOfExpiredLots(std::string_view drugName, const BoxesTaken& sale,
                       std::chrono::year_month_day today);
