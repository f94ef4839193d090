/*
 * Changes a lot's box count in 64-bit arithmetic clamped to 32 bits, so extremes saturate instead
 * of overflowing.
 */
#include "store/drug.h"

#include <algorithm>
#include <limits>

std::int32_t clampToInt32(std::int64_t value) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(
        value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

std::int32_t saturatedSum(std::int32_t a, std::int32_t b) {
    return clampToInt32(std::int64_t{a} + std::int64_t{b});
}

std::int32_t saturatedDifference(std::int32_t a, std::int32_t b) {
    return clampToInt32(std::int64_t{a} - std::int64_t{b});
}

void Drug::incrementLotSize(const std::int32_t& boxes) {
    lotSize = saturatedSum(lotSize, boxes);
}

// Leaves in `request` what the lot could not cover: 8 from 5 leaves lot -3, request 3, false; 3
// from 5 leaves 2, -2, true.
bool Drug::decrementLotSize(std::int32_t& request) {
    const std::int32_t former = lotSize;
    lotSize = saturatedDifference(former, request);
    request = saturatedDifference(request, former);
    return request <= 0;
}
