#include "csv_reader.h"

#include <csv.h>

#include <cstring>
#include <new>

namespace {

// libcsv's state between rows; it keeps its state in the public struct,
// which tells whether a line begins a row or continues a quoted field.
constexpr int rowNotBegun = 0;

// Nothing is a space: a field's spaces are its own.
int noSpace(unsigned char) {
    return 0;
}

class Reader {
public:
    explicit Reader(char delimiter) {
        if (csv_init(&parser, CSV_STRICT | CSV_STRICT_FINI) != 0) {
            throw std::bad_alloc();
        }
        csv_set_space_func(&parser, noSpace);
        csv_set_delim(&parser, static_cast<unsigned char>(delimiter));
    }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;
    ~Reader() { csv_free(&parser); }

    CsvTable read(std::string_view bytes) {
        if (bytes.starts_with("\xEF\xBB\xBF")) {
            bytes.remove_prefix(3);
        }
        // Fed a physical line at a time, so that a row's first line is known.
        while (!bytes.empty()) {
            const void* end = std::memchr(bytes.data(), '\n', bytes.size());
            const std::size_t length =
                end == nullptr
                    ? bytes.size()
                    : static_cast<std::size_t>(static_cast<const char*>(end) - bytes.data()) + 1;
            if (parser.pstate == rowNotBegun) {
                rowLine = line;
            }
            if (csv_parse(&parser, bytes.data(), length, field, rowEnd, this) != length) {
                return failed("a quote inside a field that is not quoted, or after a field's "
                              "closing quote");
            }
            bytes.remove_prefix(length);
            ++line;
        }
        if (csv_fini(&parser, field, rowEnd, this) != 0) {
            return failed("a quoted field is not closed");
        }
        return std::move(table);
    }

private:
    static void field(void* data, std::size_t size, void* self) {
        auto& reader = *static_cast<Reader*>(self);
        reader.fields.emplace_back(static_cast<const char*>(data), size);
    }
    static void rowEnd(int, void* self) {
        auto& reader = *static_cast<Reader*>(self);
        const std::size_t width = reader.fields.size();
        reader.table.rows.push_back({reader.rowLine, std::move(reader.fields)});
        reader.fields.clear();
        // The next row is most likely as wide: its fields go in without growing the list.
        reader.fields.reserve(width);
        // A row that ends at a CR within a line lets the next begin on it.
        reader.rowLine = reader.line;
    }

    CsvTable failed(std::string reason) {
        if (csv_error(&parser) == CSV_ENOMEM || csv_error(&parser) == CSV_ETOOBIG) {
            throw std::bad_alloc();
        }
        table.error = CsvSyntaxError{rowLine, std::move(reason)};
        return std::move(table);
    }

    csv_parser parser{};
    CsvTable table;
    std::vector<std::string> fields;
    std::uint64_t line = 1;
    std::uint64_t rowLine = 1;
};

} // namespace

CsvTable readCsv(std::string_view bytes, char delimiter) {
    Reader reader(delimiter);
    return reader.read(bytes);
}
