#pragma once

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <utility>
#include <vector>

// Taking elements out of a vector, the others keeping their order. Of the
// elements taken and the elements kept, the smaller part is the one moved to
// new storage; the larger stays in the storage it is in, so that taking all of
// a vector, or nearly all, moves little and touches no new memory.

// Moves the elements that `matches` out of `items`, in order, and closes the
// gaps. A vector without a match is only read.
template <class T, class Matches> std::vector<T> extractIf(std::vector<T>& items, Matches matches) {
    const auto first = std::ranges::find_if(items, matches);
    // Counted first: one allocation, not a vector grown one element at a time.
    const auto matching = static_cast<std::size_t>(std::count_if(first, items.end(), matches));
    if (matching == items.size()) {
        return std::exchange(items, {});
    }
    std::vector<T> moved; // the smaller part
    const bool movingMatches = matching <= items.size() - matching;
    moved.reserve(movingMatches ? matching : items.size() - matching);
    if (!movingMatches) {
        std::move(items.begin(), first, std::back_inserter(moved));
    }
    // The part that stays closes up in place.
    auto stays = movingMatches ? first : items.begin();
    for (auto each = first; each != items.end(); ++each) {
        const bool match = matches(*each);
        if (match == movingMatches) {
            moved.push_back(std::move(*each));
        } else {
            if (stays != each) {
                *stays = std::move(*each);
            }
            ++stays;
        }
    }
    items.erase(stays, items.end());
    if (!movingMatches) {
        std::swap(items, moved);
    }
    return moved;
}

// Moves the first `count` elements out of `items` (all of them when it holds
// fewer), in order.
template <class T> std::vector<T> extractFront(std::vector<T>& items, std::size_t count) {
    const std::size_t taking = std::min(count, items.size());
    const auto end = items.begin() + static_cast<std::ptrdiff_t>(taking);
    if (taking <= items.size() - taking) {
        std::vector<T> front(std::make_move_iterator(items.begin()), std::make_move_iterator(end));
        items.erase(items.begin(), end);
        return front;
    }
    std::vector<T> back(std::make_move_iterator(end), std::make_move_iterator(items.end()));
    items.erase(end, items.end());
    std::swap(items, back);
    return back;
}
