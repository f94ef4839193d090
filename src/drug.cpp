/*
 * Asks at the console for the fields of a new lot and changes its size with sums made in 64 bits,
 * then clamped.
 */
#include "drug.h"

#include "variables.h"

std::int32_t saturatedSum(std::int32_t a, std::int32_t b) {
    return clampToInt32(std::int64_t{a} + std::int64_t{b});
}

std::int32_t saturatedDifference(std::int32_t a, std::int32_t b) {
    return clampToInt32(std::int64_t{a} - std::int64_t{b});
}

Drug::Drug(const std::string& drugName) : name(drugName) {
    askAnswerLine("Please enter id lot", id);
    askAnswerLine("Please enter the manufacture date, separated by yyyy/mm/dd", manufactureDate);
    askAnswerLine("Please enter the expiration date, separated by yyyy/mm/dd", expirationDate);
    lotSize = askIntegerAnswer("Please enter the lot size");
}

void Drug::incrementLotSize(const std::int32_t& boxes) {
    lotSize = saturatedSum(lotSize, boxes);
}

bool Drug::decrementLotSize(std::int32_t& request) {
    const std::int32_t former = lotSize;
    lotSize = saturatedDifference(former, request);
    // Taking 4 from a lot of 10 leaves 6 and a request of -6, which is met; taking 15 leaves a
    // request of 5 still to be met.
    request = saturatedDifference(request, former);
    return request <= 0;
}
