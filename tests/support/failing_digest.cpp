#include "failing_digest.h"

#include <dlfcn.h>
#include <mutex>
#include <openssl/evp.h>

namespace {

// Calls come from the hash's threads as well as the test's.
std::mutex mutex;
failing_digest::Step armed = failing_digest::Step::update;
std::size_t countdown = 0;
std::size_t count = 0;

bool fails(failing_digest::Step step) {
    const std::lock_guard lock(mutex);
    if (step != armed) {
        return false;
    }
    ++count;
    return countdown != 0 && --countdown == 0;
}

// libcrypto's own function of that name.
template <class Function> Function libcrypto(const char* name) {
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

} // namespace

namespace failing_digest {

void failAt(Step step, std::size_t k) {
    const std::lock_guard lock(mutex);
    armed = step;
    countdown = k;
    count = 0;
}

std::size_t made() {
    const std::lock_guard lock(mutex);
    return count;
}

} // namespace failing_digest

extern "C" int EVP_DigestUpdate(EVP_MD_CTX* context, const void* data, size_t size) {
    static const auto update =
        libcrypto<int (*)(EVP_MD_CTX*, const void*, size_t)>("EVP_DigestUpdate");
    return fails(failing_digest::Step::update) ? 0 : update(context, data, size);
}

extern "C" int EVP_DigestFinal_ex(EVP_MD_CTX* context, unsigned char* digest, unsigned* size) {
    static const auto finish =
        libcrypto<int (*)(EVP_MD_CTX*, unsigned char*, unsigned*)>("EVP_DigestFinal_ex");
    return fails(failing_digest::Step::finish) ? 0 : finish(context, digest, size);
}
