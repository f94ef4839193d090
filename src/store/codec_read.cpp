#include "store/codec.h"

#include "store/catalogue.h"

#include <cereal/details/helpers.hpp>

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <vector>

// The reader below copies integers in the machine's order, as cereal's binary
// archives do; the file's layout is little-endian.
static_assert(std::endian::native == std::endian::little,
              "the database file layout needs a little-endian machine");

namespace {

[[noreturn]] void throwReadError(std::uint64_t asked, std::uint64_t obtained) {
    throw cereal::Exception("Failed to read " + std::to_string(asked) +
                            " bytes from input stream! Read " + std::to_string(obtained));
}

// The encoded bytes for one pass of the visitor, read in blocks of a fixed
// size. The bytes from the start of the current record stay in the block
// until the record is read, so that its texts can be handed out whole as
// views; the block grows only for a record larger than itself. It always
// knows how many bytes are left, so that no stored length can make a reader
// reserve more than the input holds, and it never reads past them.
class BlockReader {
public:
    explicit BlockReader(std::string_view bytes)
        : left(bytes.size()), first(bytes.data()), mark(first), position(first),
          end(first + bytes.size()) {}
    BlockReader(ByteInput& input, std::uint64_t size, std::size_t blockSize,
                CatalogueVisitor* watcher)
        : input(&input), watcher(watcher), left(size),
          capacity(static_cast<std::size_t>(std::min<std::uint64_t>(size, blockSize))),
          storage(std::make_unique_for_overwrite<char[]>(capacity)), first(storage.get()),
          mark(first), position(first), end(first) {}

    std::uint64_t remaining() const { return left; }
    std::uint64_t consumed() const { return taken; }

    // The current record starts here: the bytes before it may go. Only a
    // visitor is handed views that need the record whole; a reader that
    // copies every text keeps nothing in the block.
    void startRecord() { mark = position; }
    // Where a view of the current record begins, and the bytes it points into.
    std::size_t offset(const char* at) const { return static_cast<std::size_t>(at - mark); }
    const char* recordStart() {
        viewsHanded = true;
        return mark;
    }

    // The next `size` bytes, contiguous in the block until the record ends.
    const char* take(std::uint64_t size) {
        if (size > static_cast<std::uint64_t>(end - position)) {
            fill(size);
        }
        const char* at = position;
        position += size;
        left -= size;
        taken += size;
        return at;
    }

    template <class T> T integer() {
        T value;
        std::memcpy(&value, take(sizeof value), sizeof value);
        return value;
    }

    // Replaces `text` with the next `length` bytes. A text longer than the
    // block reaches it in pieces, straight from the input: the block does not
    // grow to hold it.
    void copyText(std::string& text, std::uint64_t length) {
        const auto held = static_cast<std::uint64_t>(end - position);
        if (length <= held || length <= capacity) {
            const char* at = take(length);
            text.assign(at, static_cast<std::size_t>(length));
            return;
        }
        if (length > left) {
            throwReadError(length, left);
        }
        text.resize(static_cast<std::size_t>(length));
        std::memcpy(text.data(), position, static_cast<std::size_t>(held));
        std::uint64_t obtained = held;
        while (obtained < length) {
            const std::size_t count = input->readSome(text.data() + obtained,
                                                      static_cast<std::size_t>(length - obtained));
            if (count == 0) {
                throwReadError(length, obtained);
            }
            obtained += count;
        }
        position = end = mark = first;
        left -= length;
        taken += length;
    }

private:
    // Makes the next `size` bytes available after the position, keeping the
    // current record's bytes: moved to the block's start, or into a larger
    // block when the record outgrows it.
    void fill(std::uint64_t size) {
        if (size > left) {
            throwReadError(size, left);
        }
        const auto held = static_cast<std::size_t>(end - position);
        if (input == nullptr) {
            throwReadError(size, held);
        }
        if (watcher == nullptr) {
            mark = position;
        } else if (viewsHanded) {
            watcher->blockMoving();
            viewsHanded = false;
        }
        const auto kept = static_cast<std::size_t>(end - mark);
        const auto behind = static_cast<std::size_t>(position - mark);
        // No more than the record can still take: `size` is within what is left.
        const auto needed = static_cast<std::size_t>(behind + size);
        if (needed > capacity) {
            const std::size_t grown = static_cast<std::size_t>(
                std::min<std::uint64_t>(std::max(needed, 2 * capacity), behind + left));
            auto larger = std::make_unique_for_overwrite<char[]>(grown);
            std::memcpy(larger.get(), mark, kept);
            storage = std::move(larger);
            capacity = grown;
        } else if (mark != first) {
            std::memmove(storage.get(), mark, kept);
        }
        first = storage.get();
        mark = first;
        position = first + behind;
        end = first + kept;
        while (static_cast<std::uint64_t>(end - position) < size) {
            const std::uint64_t unread = left - static_cast<std::uint64_t>(end - position);
            const auto room = static_cast<std::size_t>(
                std::min<std::uint64_t>(unread, capacity - static_cast<std::size_t>(end - first)));
            const std::size_t count = input->readSome(storage.get() + (end - first), room);
            if (count == 0) {
                throwReadError(size, static_cast<std::uint64_t>(end - position));
            }
            end += count;
        }
    }

    ByteInput* input = nullptr;
    CatalogueVisitor* watcher = nullptr;
    bool viewsHanded = false;
    std::uint64_t left = 0;
    std::uint64_t taken = 0;
    std::size_t capacity = 0;
    // Not zero-filled: only bytes read into it are ever looked at.
    std::unique_ptr<char[]> storage;
    const char* first;
    const char* mark;
    const char* position;
    const char* end;
};

// A text of the record being read, as its place from the record's start:
// the record's bytes may move in the block until it is whole.
struct TextPlace {
    std::size_t offset = 0;
    std::size_t size = 0;
};

struct CompositionPlace {
    TextPlace name;
    std::int32_t quantity = 0;
};

// The fewest bytes each element of a list takes in the file.
template <class T> inline constexpr std::uint64_t leastBytes = minimumEncodedSize<T>;
template <> inline constexpr std::uint64_t leastBytes<TextPlace> = minimumEncodedSize<std::string>;
template <>
inline constexpr std::uint64_t leastBytes<CompositionPlace> = minimumEncodedSize<tComposition>;

void readField(BlockReader& bytes, std::int32_t& value) {
    value = bytes.integer<std::int32_t>();
}

void readField(BlockReader& bytes, TextPlace& text) {
    const auto length = bytes.integer<std::uint64_t>();
    const char* at = bytes.take(length);
    text = {bytes.offset(at), static_cast<std::size_t>(length)};
}

void readField(BlockReader& bytes, std::string& text) {
    bytes.copyText(text, bytes.integer<std::uint64_t>());
}

template <class Composition> void readField(BlockReader& bytes, Composition& element) {
    readField(bytes, element.name);
    readField(bytes, element.quantity);
}

// A list reserves no more elements than the bytes left could hold.
template <class T> void readField(BlockReader& bytes, std::vector<T>& elements) {
    const auto count = bytes.integer<std::uint64_t>();
    elements.clear();
    elements.reserve(static_cast<std::size_t>(std::min(count, bytes.remaining() / leastBytes<T>)));
    for (std::uint64_t i = 0; i < count; ++i) {
        readField(bytes, elements.emplace_back());
    }
}

// A description's fields before its lots, and a lot's, with texts as places
// in the block (Text = TextPlace) or copied out (Text = std::string).
template <class Text, class Composition> struct DescriptionFields {
    Text name;
    std::vector<Composition> composition;
    Text form;
    Text indications;
    std::vector<Text> administration;
    std::vector<Text> contraindication;
    Text laboratoryName;
    Text laboratoryAddress;
    std::int32_t autorisationNumber = 0;
    Text firstAutorisation;
    Text renewAutorisation;
};

template <class Text> struct LotFields {
    Text name;
    Text id;
    Text manufactureDate;
    Text expirationDate;
    std::int32_t lotSize = 0;
};

// The layout of the `Catalogue` record, read once for every reader of it: the
// label, the descriptions, and each description's fields, then its lots.
// `reader` takes each record as it is read: label(text),
// descriptions(count), description(fields, lot count), lot(fields),
// descriptionEnded().
template <class Text, class Composition, class Reader>
void readLayout(BlockReader& bytes, Reader& reader) {
    bytes.startRecord();
    Text label;
    readField(bytes, label);
    reader.label(label);
    bytes.startRecord();
    const auto descriptions = bytes.integer<std::uint64_t>();
    reader.descriptions(descriptions);
    DescriptionFields<Text, Composition> description;
    LotFields<Text> lot;
    for (std::uint64_t i = 0; i < descriptions; ++i) {
        bytes.startRecord();
        readField(bytes, description.name);
        readField(bytes, description.composition);
        readField(bytes, description.form);
        readField(bytes, description.indications);
        readField(bytes, description.administration);
        readField(bytes, description.contraindication);
        readField(bytes, description.laboratoryName);
        readField(bytes, description.laboratoryAddress);
        readField(bytes, description.autorisationNumber);
        readField(bytes, description.firstAutorisation);
        readField(bytes, description.renewAutorisation);
        const auto lots = bytes.integer<std::uint64_t>();
        reader.description(description, lots);
        for (std::uint64_t k = 0; k < lots; ++k) {
            bytes.startRecord();
            readField(bytes, lot.name);
            readField(bytes, lot.id);
            readField(bytes, lot.manufactureDate);
            readField(bytes, lot.expirationDate);
            readField(bytes, lot.lotSize);
            reader.lot(lot);
        }
        reader.descriptionEnded();
    }
}

// Hands the records to a visitor as views, each once its record is whole.
class ViewReader {
public:
    ViewReader(BlockReader& bytes, CatalogueVisitor& visitor) : bytes(bytes), visitor(visitor) {}

    void label(const TextPlace& text) { visitor.label(view(bytes.recordStart(), text)); }
    void descriptions(std::uint64_t) {}
    void description(const DescriptionFields<TextPlace, CompositionPlace>& fields,
                     std::uint64_t lots) {
        const char* start = bytes.recordStart();
        composition.clear();
        for (const CompositionPlace& element : fields.composition) {
            composition.push_back({view(start, element.name), element.quantity});
        }
        viewsOf(start, fields.administration, administration);
        viewsOf(start, fields.contraindication, contraindication);
        visitor.description({
            .name = view(start, fields.name),
            .composition = composition,
            .form = view(start, fields.form),
            .indications = view(start, fields.indications),
            .administration = administration,
            .contraindication = contraindication,
            .laboratoryName = view(start, fields.laboratoryName),
            .laboratoryAddress = view(start, fields.laboratoryAddress),
            .autorisationNumber = fields.autorisationNumber,
            .firstAutorisation = view(start, fields.firstAutorisation),
            .renewAutorisation = view(start, fields.renewAutorisation),
            .lotCount = lots,
        });
    }
    void lot(const LotFields<TextPlace>& fields) {
        const char* start = bytes.recordStart();
        visitor.lot({view(start, fields.name), view(start, fields.id),
                     view(start, fields.manufactureDate), view(start, fields.expirationDate),
                     fields.lotSize});
    }
    void descriptionEnded() { visitor.descriptionEnded(); }

private:
    static std::string_view view(const char* start, const TextPlace& text) {
        return {start + text.offset, text.size};
    }
    static void viewsOf(const char* start, const std::vector<TextPlace>& places,
                        std::vector<std::string_view>& views) {
        views.clear();
        for (const TextPlace& place : places) {
            views.push_back(view(start, place));
        }
    }

    BlockReader& bytes;
    CatalogueVisitor& visitor;
    // Reused from one description to the next: no allocation a description.
    std::vector<CompositionView> composition;
    std::vector<std::string_view> administration;
    std::vector<std::string_view> contraindication;
};

// Builds the catalogue's records, each text copied out of the block.
class CatalogueBuilder {
public:
    explicit CatalogueBuilder(BlockReader& bytes) : bytes(bytes) {}

    void label(std::string& text) { fileLabel = std::move(text); }
    void descriptions(std::uint64_t count) {
        drugs.reserve(static_cast<std::size_t>(
            std::min(count, bytes.remaining() / minimumEncodedSize<Drug_description>)));
    }
    void description(DescriptionFields<std::string, tComposition>& fields, std::uint64_t count) {
        current = &fields;
        lots.reserve(static_cast<std::size_t>(
            std::min(count, bytes.remaining() / minimumEncodedSize<Drug>)));
    }
    void lot(LotFields<std::string>& fields) {
        lots.emplace_back(std::move(fields.name), std::move(fields.id),
                          std::move(fields.manufactureDate), std::move(fields.expirationDate),
                          fields.lotSize);
    }
    void descriptionEnded() {
        DescriptionFields<std::string, tComposition>& d = *current;
        drugs.emplace_back(
            Drug_description::Fields{
                std::move(d.name), std::move(d.composition), std::move(d.form),
                std::move(d.indications), std::move(d.administration),
                std::move(d.contraindication),
                tLaboratory(std::move(d.laboratoryName), std::move(d.laboratoryAddress)),
                d.autorisationNumber, std::move(d.firstAutorisation),
                std::move(d.renewAutorisation)},
            std::move(lots));
        lots = {};
    }

    void assignTo(Catalogue& pharmacy) {
        pharmacy.assignLoaded(std::move(fileLabel), std::move(drugs));
    }

private:
    BlockReader& bytes;
    std::string fileLabel;
    std::vector<Drug_description> drugs;
    DescriptionFields<std::string, tComposition>* current = nullptr;
    std::vector<Drug> lots;
};

std::uint64_t readInto(Catalogue& pharmacy, BlockReader& bytes) {
    CatalogueBuilder builder(bytes);
    readLayout<std::string, tComposition>(bytes, builder);
    builder.assignTo(pharmacy);
    return bytes.consumed();
}

std::uint64_t visitWith(BlockReader& bytes, CatalogueVisitor& visitor) {
    ViewReader reader(bytes, visitor);
    readLayout<TextPlace, CompositionPlace>(bytes, reader);
    return bytes.consumed();
}

} // namespace

std::uint64_t readCatalogue(Catalogue& pharmacy, std::string_view bytes) {
    BlockReader reader(bytes);
    return readInto(pharmacy, reader);
}

std::uint64_t readCatalogue(Catalogue& pharmacy, ByteInput& input, std::uint64_t size) {
    BlockReader reader(input, size, visitBlockSize, nullptr);
    return readInto(pharmacy, reader);
}

std::uint64_t visitCatalogue(ByteInput& input, std::uint64_t size, CatalogueVisitor& visitor,
                             std::size_t blockSize) {
    BlockReader bytes(input, size, blockSize, &visitor);
    return visitWith(bytes, visitor);
}

std::uint64_t visitCatalogue(std::string_view bytes, CatalogueVisitor& visitor) {
    BlockReader reader(bytes);
    return visitWith(reader, visitor);
}

void visitCatalogue(const Catalogue& pharmacy, CatalogueVisitor& visitor) {
    visitor.label(pharmacy.getLabel());
    std::vector<CompositionView> composition;
    std::vector<std::string_view> administration;
    std::vector<std::string_view> contraindication;
    const auto viewsOf = [](const std::vector<std::string>& texts,
                            std::vector<std::string_view>& views) {
        views.assign(texts.begin(), texts.end());
        return std::span<const std::string_view>(views);
    };
    for (const Drug_description& drug : pharmacy.getCatalogue()) {
        composition.clear();
        for (const tComposition& element : drug.getComposition()) {
            composition.push_back({element.name, element.quantity});
        }
        visitor.description({
            .name = drug.getName(),
            .composition = composition,
            .form = drug.getForm(),
            .indications = drug.getIndications(),
            .administration = viewsOf(drug.getDrugAdministration(), administration),
            .contraindication = viewsOf(drug.getContraindication(), contraindication),
            .laboratoryName = drug.getLaboratory().name,
            .laboratoryAddress = drug.getLaboratory().address,
            .autorisationNumber = drug.getAutorisationNumber(),
            .firstAutorisation = drug.getFirstAutorisation(),
            .renewAutorisation = drug.getRenewAutorisation(),
            .lotCount = drug.getLots().size(),
        });
        for (const Drug& lot : drug.getLots()) {
            visitor.lot({lot.getName(), lot.getId(), lot.getManufactureDate(),
                         lot.getExpirationDate(), lot.getLotSize()});
        }
        visitor.descriptionEnded();
    }
}
