#pragma once

// A seam in libcrypto's digests: the test binary that links
// failing_digest.cpp defines EVP_DigestUpdate and EVP_DigestFinal_ex itself,
// passing each call on to libcrypto's, so that a test can make the k-th call
// from now fail as libcrypto reports a failure.

#include <cstddef>

namespace failing_digest {

enum class Step { update, finish };

// The `k`-th call of `step` from now (counting from 1) fails, once; 0 fails none.
void failAt(Step step, std::size_t k);
// The calls of the step named last made since.
std::size_t made();

} // namespace failing_digest
