#pragma once

// The interactive entry of descriptions and lots: the prompting constructor of
// Drug and the entry members of Drug_description are defined beside it.

#include <string>
#include <vector>

// The items of a ';'-separated answer; a trailing empty item is dropped.
std::vector<std::string> splitItems(const std::string& answer);
