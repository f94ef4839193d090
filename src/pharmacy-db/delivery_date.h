#pragma once

// The dates of a delivery note as wholesalers write them: yyyy/mm/dd as the
// file stores them, or dd/mm/yyyy, or yyyy-mm-dd, days and months of one or
// two digits. Never mm/dd: a day comes before its month.

#include <optional>
#include <string>
#include <string_view>

// `text` as the database file stores a date (yyyy/mm/dd), when it is a
// real date in one of the forms; nothing otherwise.
std::optional<std::string> storedDeliveryDate(std::string_view text);
