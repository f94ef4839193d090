#include "held_texts.h"

#include <algorithm>
#include <cstring>

char* TextArena::room(std::size_t size) {
    if (size > left) {
        const std::size_t chunk = std::max(size, chunkSize);
        chunks.push_back({std::make_unique_for_overwrite<char[]>(chunk), chunk});
        spare = chunks.back().bytes.get();
        left = chunk;
    }
    char* at = spare;
    spare += size;
    left -= size;
    return at;
}

std::string_view TextArena::join(std::initializer_list<std::string_view> parts) {
    std::size_t size = 0;
    for (const std::string_view part : parts) {
        size += part.size();
    }
    if (size == 0) {
        return {};
    }
    char* const start = room(size);
    char* end = start;
    for (const std::string_view part : parts) {
        // memcpy by name: an empty part may have no address.
        if (!part.empty()) {
            std::memcpy(end, part.data(), part.size());
        }
        end += part.size();
    }
    return {start, size};
}

void TextArena::clear() {
    if (chunks.empty()) {
        return;
    }
    chunks.resize(1);
    if (chunks[0].size != chunkSize) {
        chunks.clear();
        spare = nullptr;
        left = 0;
        return;
    }
    spare = chunks[0].bytes.get();
    left = chunkSize;
}

void HeldDescription::hold(const DescriptionView& view) {
    drug = view;
    drugCopied = false;
    heldLots.clear();
    lotsCopied = 0;
    texts.clear();
}

void HeldDescription::blockMoving() {
    if (!drugCopied) {
        drugCopied = true;
        composition.clear();
        for (const CompositionView& element : drug.composition) {
            composition.push_back({texts.keep(element.name), element.quantity});
        }
        const auto kept = [&](std::span<const std::string_view> list,
                              std::vector<std::string_view>& copies) {
            copies.clear();
            for (const std::string_view text : list) {
                copies.push_back(texts.keep(text));
            }
            return std::span<const std::string_view>(copies);
        };
        drug.name = texts.keep(drug.name);
        drug.composition = composition;
        drug.form = texts.keep(drug.form);
        drug.indications = texts.keep(drug.indications);
        drug.administration = kept(drug.administration, administration);
        drug.contraindication = kept(drug.contraindication, contraindication);
        drug.laboratoryName = texts.keep(drug.laboratoryName);
        drug.laboratoryAddress = texts.keep(drug.laboratoryAddress);
        drug.firstAutorisation = texts.keep(drug.firstAutorisation);
        drug.renewAutorisation = texts.keep(drug.renewAutorisation);
    }
    for (; lotsCopied < heldLots.size(); ++lotsCopied) {
        LotView& lot = heldLots[lotsCopied];
        lot.name = texts.keep(lot.name);
        lot.id = texts.keep(lot.id);
        lot.manufactureDate = texts.keep(lot.manufactureDate);
        lot.expirationDate = texts.keep(lot.expirationDate);
    }
}
