#pragma once

// The lots a sale passed over because they had expired, told on standard
// error after the sale's own output, with the command that removes each.

#include "store/drug.h"

#include <chrono>
#include <span>
#include <string_view>

// The day a sale compares expiration dates with: the local date, unless a
// test has put another clock in its place.
using DayClock = std::chrono::year_month_day (*)();
extern DayClock saleToday;

// One line for each lot of `passedOver`, in order: "Not sold: lot ID of NAME
// expired on DATE (N boxes); remove it with pharmacy-db remove --reason
// expired --drug NAME ID", NAME and ID each one word of the shell (shellWord).
void tellOfExpiredLotsNotSold(std::string_view drugName, std::span<const Drug> passedOver);
