#pragma once

// The folding's general path, which every text beyond ASCII may take: ICU
// on each well-formed run, ill-formed bytes kept. appendFolded takes a
// shorter path where it can; the tests hold the two to the same bytes.

#include <string>
#include <string_view>

void appendFoldedThroughIcu(std::string_view text, std::string& folded);
