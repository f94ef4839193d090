/*
 * Converts a moment to calendar fields in the local time zone.
 */
#include "base/local_time.h"

std::tm localTime(std::time_t moment) {
    std::tm local{};
    localtime_r(&moment, &local);
    return local;
}
