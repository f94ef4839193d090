#pragma once

#include <cstdint>
#include <string>
#include <utility>

// One lot of a drug: its boxes, dates and id, under the name of its drug.
class Drug {
public:
    Drug() = default;
    // Asks the console for the lot's id, dates and size.
    explicit Drug(const std::string& drugName);
    // A lot as the database file holds it.
    Drug(std::string name, std::string id, std::string manufactureDate, std::string expirationDate,
         std::int32_t lotSize)
        : name(std::move(name)), id(std::move(id)), manufactureDate(std::move(manufactureDate)),
          expirationDate(std::move(expirationDate)), lotSize(lotSize) {}

    const std::string& getName() const { return name; }
    const std::string& getId() const { return id; }
    const std::string& getManufactureDate() const { return manufactureDate; }
    const std::string& getExpirationDate() const { return expirationDate; }
    const std::int32_t& getLotSize() const { return lotSize; }

    void setName(const std::string& value) { name = value; }
    void setId(const std::string& value) { id = value; }
    void setManufacture_date(const std::string& value) { manufactureDate = value; }
    void setExpirationDate(const std::string& value) { expirationDate = value; }
    void setLotSize(const std::int32_t& value) { lotSize = value; }

    void incrementLotSize(const std::int32_t& boxes);
    // Takes `request` boxes from the lot: the lot loses the request and the
    // request loses the lot's former count. True when the request is met.
    bool decrementLotSize(std::int32_t& request);

    template <class Archive> void serialize(Archive& archive) {
        archive(name, id, manufactureDate, expirationDate, lotSize);
    }

    friend bool operator==(const Drug&, const Drug&) = default;

private:
    std::string name;
    std::string id;
    std::string manufactureDate;
    std::string expirationDate;
    std::int32_t lotSize = 0;
};

// The value clamped to the signed 32-bit range of the catalogue's integers.
std::int32_t clampToInt32(std::int64_t value);

// a + b and a - b in 64 bits, clamped to the signed 32-bit range.
std::int32_t saturatedSum(std::int32_t a, std::int32_t b);
std::int32_t saturatedDifference(std::int32_t a, std::int32_t b);
