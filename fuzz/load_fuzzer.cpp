// Any bytes as the database file. The load either takes a record and the
// save writes exactly the bytes it took, or it ends with the read error
// "Failed to read N bytes from input stream! Read M" (M < N). Anything else,
// and any crash, leak or outsized allocation, is a finding.

#include "store/catalogue.h"
#include "store/codec.h"

#include <cereal/details/helpers.hpp>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>

namespace {

// Swallows what the catalogue prints ("Closing application" on destruction).
class NullBuffer : public std::streambuf {
protected:
    int_type overflow(int_type c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char*, std::streamsize size) override { return size; }
};

[[noreturn]] void finding(const std::string& what) {
    std::fprintf(stderr, "load_fuzzer finding: %s\n", what.c_str());
    std::abort();
}

// Reads the decimal number at the start of `text` and drops it from `text`.
bool takeNumber(std::string_view& text, std::uint64_t& number) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    return error == std::errc{};
}

bool takeText(std::string_view& text, std::string_view expected) {
    if (!text.starts_with(expected)) {
        return false;
    }
    text.remove_prefix(expected.size());
    return true;
}

void checkReadError(std::string_view message, std::size_t size) {
    std::string_view rest = message;
    std::uint64_t asked = 0;
    std::uint64_t obtained = 0;
    if (!takeText(rest, "Failed to read ") || !takeNumber(rest, asked) ||
        !takeText(rest, " bytes from input stream! Read ") || !takeNumber(rest, obtained) ||
        !rest.empty()) {
        finding("unexpected load error: " + std::string(message));
    }
    if (obtained >= asked || obtained > size) {
        finding("read error with impossible numbers: " + std::string(message));
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static NullBuffer discarded;
    std::cout.rdbuf(&discarded);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    Catalogue pharmacy;
    std::uint64_t consumed = 0;
    try {
        consumed = readCatalogue(pharmacy, bytes);
    } catch (const cereal::Exception& error) {
        checkReadError(error.what(), size);
        return 0;
    } catch (const std::exception& error) {
        finding(std::string("load threw something other than the read error: ") + error.what());
    }
    if (consumed > size) {
        finding("the load claims more bytes than the file holds");
    }
    std::ostringstream saved;
    writeCatalogue(pharmacy, saved);
    if (saved.str() != bytes.substr(0, consumed)) {
        finding("the save does not give back the bytes the load took");
    }
    return 0;
}
