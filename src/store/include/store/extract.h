#pragma once

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

// Moves the elements that `matches` out of `items`, in order, and closes the
// gaps, the others keeping their order. In place: a vector without a match
// is only read.
template <class T, class Matches> std::vector<T> extractIf(std::vector<T>& items, Matches matches) {
    std::vector<T> extracted;
    const auto first = std::ranges::find_if(items, matches);
    // Counted first: one allocation, not a vector grown one element at a time.
    extracted.reserve(static_cast<std::size_t>(std::count_if(first, items.end(), matches)));
    auto kept = first;
    for (auto each = first; each != items.end(); ++each) {
        if (matches(*each)) {
            extracted.push_back(std::move(*each));
        } else {
            *kept++ = std::move(*each);
        }
    }
    items.erase(kept, items.end());
    return extracted;
}
