#pragma once

// Tab at the line editor: completes the answer being typed from what the
// reading under way offers (completion.h), lists the candidates at a Tab
// right after one that changed nothing, and rings the bell where the reading
// offers nothing or nothing begins with the text typed.

#include <histedit.h>

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

class TabCompletion {
public:
    // Each key the editor reads, Tab or not, so that a Tab can tell whether
    // the key before it was a Tab that changed nothing.
    void keyRead() { ++keys; }
    // The editor function bound to Tab, for the editor whose client data is
    // this object.
    static unsigned char pressed(EditLine* editor, int key);

private:
    unsigned char complete(EditLine* editor);
    // Under the line, one a line; past `askedAbove`, once the user says so.
    void list(EditLine* editor, const std::vector<std::string_view>& candidates);

    std::uint64_t keys = 0;
    // The number of the last key that was a Tab and changed nothing (0: none).
    std::uint64_t unchangedTab = 0;
    static constexpr std::size_t askedAbove = 100;
};
