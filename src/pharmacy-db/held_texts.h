#pragma once

// What the reports keep of the texts of a file's records, whose bytes move
// as the file is read block by block: texts copied out in chunks that never
// move, and a description held with its lots past the moves.

#include "store/codec.h"

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

// Texts copied out of the file's block and kept in place until cleared: in
// chunks that never move, so that a view of a kept text stays valid.
class TextArena {
public:
    std::string_view keep(std::string_view text) { return join({text}); }
    // The parts as one kept text.
    std::string_view join(std::initializer_list<std::string_view> parts);
    // Room for `size` bytes, kept as the texts are.
    char* room(std::size_t size);
    // Forgets every text; a first chunk of the usual size stays for the next ones.
    void clear();

private:
    static constexpr std::size_t chunkSize = std::size_t{1} << 20;
    struct Chunk {
        std::unique_ptr<char[]> bytes;
        std::size_t size;
    };
    std::vector<Chunk> chunks;
    char* spare = nullptr;
    std::size_t left = 0;
};

// A description's view, and optionally its lots', kept valid past the moves
// of the file's block: on blockMoving, the texts that still point into the
// block are copied out, each once.
class HeldDescription {
public:
    void hold(const DescriptionView& drug);
    void addLot(const LotView& lot) { heldLots.push_back(lot); }
    void blockMoving();

    const DescriptionView& view() const { return drug; }
    std::span<const LotView> lots() const { return heldLots; }

private:
    DescriptionView drug;
    bool drugCopied = false;
    std::vector<LotView> heldLots;
    std::size_t lotsCopied = 0;
    TextArena texts;
    std::vector<CompositionView> composition;
    std::vector<std::string_view> administration;
    std::vector<std::string_view> contraindication;
};

// A view copied as its two words, each loaded alone. The file's reader has
// just stored them one at a time: a copy of the view in one 16-byte load
// waits for both stores to be done, a stall of many cycles for every lot.
inline std::string_view copied(std::string_view text) {
    const char* data = text.data();
    std::size_t size = text.size();
    asm("" : "+r"(data), "+r"(size)); // in registers: not merged into one load
    return {data, size};
}

inline LotView copied(const LotView& lot) {
    return {copied(lot.name), copied(lot.id), copied(lot.manufactureDate),
            copied(lot.expirationDate), lot.lotSize};
}
