#pragma once

#include <ctime>

// The local calendar breakdown of `moment`, as the environment's TZ decides
// (the report's name, the backups' names, pharmacy-db's today).
std::tm localTime(std::time_t moment);
