#include "store/codec.h"

#include "store/catalogue.h"

#include <cereal/cereal.hpp>

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <vector>

// The archives below copy integers in the machine's order, as cereal's binary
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

// The lots added as the record is encoded, handed out description by
// description as the pass reaches each.
class AddedLots {
public:
    explicit AddedLots(std::span<const AddedLot> added) : rest(added) {}

    void reach(std::size_t description) {
        while (!rest.empty() && rest.front().description < description) {
            rest = rest.subspan(1);
        }
        current = description;
    }
    // The lots added to the description reached, taken once.
    std::span<const AddedLot> take() {
        const auto count = static_cast<std::size_t>(
            std::ranges::find_if(
                rest, [this](const AddedLot& lot) { return lot.description != current; }) -
            rest.begin());
        const std::span<const AddedLot> here = rest.first(count);
        rest = rest.subspan(count);
        return here;
    }

private:
    std::span<const AddedLot> rest;
    std::size_t current = 0;
};

// One direction of cereal's archives over the bytes of the layout: the
// records' serialize members hand it their fields, the functions below turn
// each into bytes or back.
template <template <class, std::uint32_t> class Direction, class Bytes>
class LayoutArchive
    : public Direction<LayoutArchive<Direction, Bytes>, cereal::AllowEmptyClassElision> {
public:
    LayoutArchive(Bytes& bytes, AddedLots& added)
        : Direction<LayoutArchive, cereal::AllowEmptyClassElision>(this), bytes(bytes),
          added(added) {}

    Bytes& bytes;
    AddedLots& added;
    // Counted as the lots are written, while they are at hand: a pass of
    // its own over a large catalogue reads it all from memory again.
    CatalogueTotals written;
};

[[noreturn]] void throwWriteError(std::uint64_t size, std::uint64_t written) {
    throw cereal::Exception("Failed to write " + std::to_string(size) +
                            " bytes to output stream! Wrote " + std::to_string(written));
}

// The encoded bytes, gathered in one large block that is handed to the output
// whenever it fills: the sink's own, or the output's.
class ByteSink {
public:
    explicit ByteSink(ByteOutput& output)
        : output(output), capacity(std::min(output.blockSize(), maximumBlock)),
          block(output.nextBlock()) {
        if (block == nullptr) {
            own = std::make_unique_for_overwrite<char[]>(capacity);
            block = own.get();
        }
    }

    // Raises the write error with the number of this write's bytes that were
    // taken when handing the full block over failed.
    void write(const void* data, std::uint64_t size) {
        if (size <= capacity - used) {
            std::memcpy(block + used, data, size);
            used += size;
            return;
        }
        const auto* bytes = static_cast<const char*>(data);
        std::uint64_t taken = 0;
        while (taken < size) {
            if (used == capacity && !drain()) {
                throwWriteError(size, taken);
            }
            const std::size_t chunk = std::min<std::uint64_t>(size - taken, capacity - used);
            std::memcpy(block + used, bytes + taken, chunk);
            used += chunk;
            taken += chunk;
        }
    }

    // A text with its length before it. A short one is copied as a whole
    // small buffer's worth of bytes, the same few instructions for every
    // size, where a copy of its exact size is a call.
    void writeText(const std::string& text) {
        const std::uint64_t length = text.size();
        // A string's storage holds its capacity and the null after it: with
        // a capacity of at least 15, 16 bytes can be read from its start.
        if (length < shortText && text.capacity() + 1 >= shortText &&
            capacity - used >= sizeof length + shortText) {
            char* at = block + used;
            std::memcpy(at, &length, sizeof length);
            std::memcpy(at + sizeof length, text.data(), shortText);
            used += sizeof length + length;
            return;
        }
        write(&length, sizeof length);
        write(text.data(), length);
    }

    bool drain() {
        if (capacity == 0 || !output.writeAll(block, used)) {
            return false;
        }
        used = 0;
        if (char* const next = output.nextBlock()) {
            block = next;
        }
        return true;
    }

    std::uint64_t pending() const { return used; }

private:
    static constexpr std::size_t maximumBlock = std::size_t{1} << 20;
    static constexpr std::size_t shortText = 16;
    ByteOutput& output;
    std::size_t capacity;
    std::size_t used = 0;
    // Not zero-filled: a small save touches only the bytes it writes.
    std::unique_ptr<char[]> own;
    char* block; // the sink's own, or the output's
};

// cereal's binary output layout, written straight into the block: a write is
// a copy, not a call through the stream buffer's virtual members.
using DatabaseOutputArchive = LayoutArchive<cereal::OutputArchive, ByteSink>;

template <class T>
requires std::is_arithmetic_v<T>
void CEREAL_SAVE_FUNCTION_NAME(DatabaseOutputArchive& archive, const T& value) {
    archive.bytes.write(&value, sizeof value);
}

void CEREAL_SAVE_FUNCTION_NAME(DatabaseOutputArchive& archive, const std::string& text) {
    archive.bytes.writeText(text);
}

template <class T>
void CEREAL_SAVE_FUNCTION_NAME(DatabaseOutputArchive& archive, const std::vector<T>& elements) {
    const std::uint64_t count = elements.size();
    archive.bytes.write(&count, sizeof count);
    for (const T& element : elements) {
        archive(element);
    }
}

// The catalogue's descriptions, each reached for the lots added to it.
void CEREAL_SAVE_FUNCTION_NAME(DatabaseOutputArchive& archive,
                               const std::vector<Drug_description>& drugs) {
    const std::uint64_t count = drugs.size();
    archive.bytes.write(&count, sizeof count);
    archive.written.descriptions += static_cast<std::int64_t>(count);
    for (std::size_t d = 0; d < drugs.size(); ++d) {
        archive.added.reach(d);
        archive(drugs[d]);
    }
}

// A description's lots, with those added to it merged in at their places.
void CEREAL_SAVE_FUNCTION_NAME(DatabaseOutputArchive& archive, const std::vector<Drug>& lots) {
    const std::span<const AddedLot> added = archive.added.take();
    const std::uint64_t count = lots.size() + added.size();
    archive.bytes.write(&count, sizeof count);
    archive.written.lots += static_cast<std::int64_t>(count);
    const auto writeLot = [&archive](const Drug& lot) {
        archive(lot);
        archive.written.boxes += lot.getLotSize();
    };
    std::size_t next = 0; // the first lot not yet written
    for (const AddedLot& lot : added) {
        for (const std::size_t until = std::min(lot.position, lots.size()); next < until; ++next) {
            writeLot(lots[next]);
        }
        writeLot(*lot.lot);
    }
    for (; next < lots.size(); ++next) {
        writeLot(lots[next]);
    }
}

class StreamOutput : public ByteOutput {
public:
    explicit StreamOutput(std::ostream& out) : out(out) {}
    bool writeAll(const char* data, std::size_t size) override {
        const auto count = static_cast<std::streamsize>(size);
        return out.rdbuf()->sputn(data, count) == count;
    }

private:
    std::ostream& out;
};

// Takes every byte and keeps only their number.
class CountingOutput : public ByteOutput {
public:
    bool writeAll(const char*, std::size_t size) override {
        total += size;
        return true;
    }
    std::uint64_t total = 0;
};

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

CatalogueTotals writeCatalogue(const Catalogue& pharmacy, ByteOutput& output,
                               std::span<const AddedLot> added) {
    ByteSink sink(output);
    CatalogueTotals written;
    {
        AddedLots lots(added);
        DatabaseOutputArchive archive(sink, lots);
        archive(pharmacy);
        written = archive.written;
    }
    if (const std::uint64_t pending = sink.pending(); !sink.drain()) {
        throwWriteError(pending, 0);
    }
    return written;
}

CatalogueTotals writeCatalogue(const Catalogue& pharmacy, std::ostream& out,
                               std::span<const AddedLot> added) {
    StreamOutput output(out);
    return writeCatalogue(pharmacy, output, added);
}

std::uint64_t encodedSize(const Catalogue& pharmacy, std::span<const AddedLot> added) {
    CountingOutput counter;
    writeCatalogue(pharmacy, counter, added);
    return counter.total;
}
