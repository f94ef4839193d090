#pragma once

#include <cstdint>

// The counts of a catalogue as a `opened` or `save` entry gives them.
struct CatalogueTotals {
    std::int64_t descriptions = 0;
    std::int64_t lots = 0;
    std::int64_t boxes = 0;

    friend bool operator==(const CatalogueTotals&, const CatalogueTotals&) = default;
};
