#pragma once

// A seam in the program's allocations: the test binary that links
// failing_allocation.cpp replaces the global operator new, so that a test can
// make the k-th allocation from now throw std::bad_alloc.

#include <cstddef>

namespace failing_allocation {

// The `k`-th allocation from now (counting from 1) fails, once; 0 fails none.
void failAt(std::size_t k);
// The allocations made since the last failAt.
std::size_t made();

} // namespace failing_allocation
