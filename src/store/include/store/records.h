/*
 * Plain value types with no checks of their own: serialize hands the fields to whichever archive
 * it is given, and equality compares them one by one.
 */
#pragma once

// The two small value records of a drug description.

#include <cstdint>
#include <string>
#include <utility>

class tComposition {
public:
    tComposition() = default;
    tComposition(std::string name, std::int32_t quantity)
        : name(std::move(name)), quantity(quantity) {}

    // The archive meets the fields in this order, so swapping them or adding one changes the
    // stored form.
    template <class Archive> void serialize(Archive& archive) { archive(name, quantity); }

    friend bool operator==(const tComposition&, const tComposition&) = default;

    std::string name;
    std::int32_t quantity = 0;
};

class tLaboratory {
public:
    tLaboratory() = default;
    tLaboratory(std::string name, std::string address)
        : name(std::move(name)), address(std::move(address)) {}

    template <class Archive> void serialize(Archive& archive) { archive(name, address); }

    friend bool operator==(const tLaboratory&, const tLaboratory&) = default;

    std::string name;
    std::string address;
};
