#include "libpq_library.h"

#include <dlfcn.h>

#include <mutex>

namespace {

// The library by its soname, the one Debian's libpq5 installs.
constexpr const char* libraryName = "libpq.so.5";

struct Opened {
    Libpq functions;
    std::string why; // empty once every function is found
};

Opened open() {
    Opened opened;
    void* const library = ::dlopen(libraryName, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* error = ::dlerror();
        opened.why = error != nullptr ? error : "libpq cannot be opened";
        return opened;
    }
    // Kept open until the process ends: results and connections may outlive any owner here.
#define PHARMACY_LIBPQ_FIND(name)                                                                  \
    opened.functions.name = reinterpret_cast<decltype(&::name)>(::dlsym(library, #name));          \
    if (opened.functions.name == nullptr && opened.why.empty()) {                                  \
        opened.why = std::string(libraryName) + " has no " #name;                                  \
    }
    PHARMACY_LIBPQ_FUNCTIONS(PHARMACY_LIBPQ_FIND)
#undef PHARMACY_LIBPQ_FIND
    return opened;
}

const Opened& opened() {
    static const Opened once = open();
    return once;
}

} // namespace

const Libpq* openLibpq(std::string& why) {
    if (!opened().why.empty()) {
        why = opened().why;
        return nullptr;
    }
    return &opened().functions;
}

const Libpq& libpq() {
    return opened().functions;
}
