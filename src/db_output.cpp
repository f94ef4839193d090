#include "db_output.h"

#include "db_text.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <unistd.h>

OutputBuffer::OutputBuffer(int descriptor) : fd(descriptor) {
    pending.reserve(capacity);
}

OutputBuffer::OutputBuffer(std::string& memory) : memory(&memory) {}

void OutputBuffer::writeInteger(std::int64_t value) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    write(std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

void OutputBuffer::drain() {
    if (failure != 0) {
        pending.clear();
        return;
    }
    if (memory != nullptr) {
        memory->append(pending);
        pending.clear();
        return;
    }
    std::string_view left = pending;
    while (!left.empty()) {
        const ssize_t count = ::write(fd, left.data(), left.size());
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            failure = errno;
            break;
        }
        left.remove_prefix(static_cast<std::size_t>(count));
    }
    pending.clear();
}

bool OutputBuffer::flush() {
    drain();
    return failure == 0;
}

namespace {

using Json = nlohmann::ordered_json;

// Display width on a terminal: one per character of UTF-8 text, four for a
// control byte shown as \xHH.
std::size_t displayWidth(std::string_view text) {
    std::size_t width = 0;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            width += 4;
        } else if (byte < 0x80 || byte > 0xBF) {
            ++width;
        }
    }
    return width;
}

bool isControl(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
}

// A control byte would move the terminal's cursor or worse: the table shows it as \xHH.
void writeShown(OutputBuffer& out, std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    if (std::ranges::none_of(text, isControl)) {
        out.write(text);
        return;
    }
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (isControl(text[i])) {
            out.write(text.substr(start, i - start));
            const auto byte = static_cast<unsigned char>(text[i]);
            const char escaped[] = {'\\', 'x', hex[byte >> 4], hex[byte & 0xF]};
            out.write(std::string_view(escaped, 4));
            start = i + 1;
        }
    }
    out.write(text.substr(start));
}

void pad(OutputBuffer& out, std::size_t count) {
    static constexpr std::string_view spaces = "                                ";
    for (; count > spaces.size(); count -= spaces.size()) {
        out.write(spaces);
    }
    out.write(spaces.substr(0, count));
}

// A spreadsheet runs a cell that starts with one of these as a formula.
bool looksLikeFormula(std::string_view text) {
    return !text.empty() && (text[0] == '=' || text[0] == '+' || text[0] == '-' || text[0] == '@' ||
                             text[0] == '\t' || text[0] == '\r');
}

bool needsQuotes(std::string_view text) {
    // One test a byte: find_first_of would search the set for every byte.
    return std::ranges::any_of(
        text, [](char c) { return c == ',' || c == '"' || c == '\r' || c == '\n'; });
}

} // namespace

struct RowWriter::JsonRow {
    Json object = Json::object();
    std::vector<Json*> slots;
};

RowWriter::RowWriter(OutputBuffer& out, OutputFormat format, bool byteOrderMark,
                     std::vector<std::string_view> columnNames)
    : out(out), format(format), names(std::move(columnNames)), numeric(names.size(), false) {
    for (const std::string_view name : names) {
        widths.push_back(displayWidth(name));
    }
    if (format == OutputFormat::csv && byteOrderMark) {
        out.write("\xEF\xBB\xBF");
    }
    if (format == OutputFormat::jsonl) {
        json = std::make_unique<JsonRow>();
        for (const std::string_view name : names) {
            json->object[std::string(name)] = nullptr;
        }
        // The values stay where they are: no key is added after this.
        for (auto& [key, value] : json->object.items()) {
            json->slots.push_back(&value);
        }
    }
}

RowWriter::~RowWriter() = default;

std::string_view RowWriter::cellText(const Cell& cell) {
    scratch.clear();
    if (const auto* text = std::get_if<std::string_view>(&cell)) {
        return *text;
    }
    if (const auto* number = std::get_if<std::int64_t>(&cell)) {
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, *number).ptr;
        scratch.assign(digits, end);
    } else if (const auto* items = std::get_if<const std::vector<std::string>*>(&cell)) {
        for (const std::string& item : **items) {
            if (&item != (*items)->data()) {
                scratch.append("; ");
            }
            scratch.append(item);
        }
    } else if (const auto* elements = std::get_if<const std::vector<tComposition>*>(&cell)) {
        for (const tComposition& element : **elements) {
            if (&element != (*elements)->data()) {
                scratch.append("; ");
            }
            char digits[16];
            const auto end = std::to_chars(digits, digits + sizeof digits, element.quantity).ptr;
            scratch.append(element.name).append("=").append(digits, end);
        }
    }
    return scratch;
}

void RowWriter::measure(std::size_t column, const Cell& cell) {
    if (std::holds_alternative<std::int64_t>(cell)) {
        numeric[column] = true;
    }
    widths[column] = std::max(widths[column], displayWidth(cellText(cell)));
}

void RowWriter::writeHeader() {
    switch (format) {
    case OutputFormat::table:
        for (std::size_t c = 0; c < names.size(); ++c) {
            writeTableCell(c, names[c]);
        }
        endRow();
        break;
    case OutputFormat::csv:
        for (std::size_t c = 0; c < names.size(); ++c) {
            if (c > 0) {
                out.put(',');
            }
            out.write(names[c]);
        }
        endRow();
        break;
    case OutputFormat::jsonl:
        break;
    }
}

void RowWriter::writeCell(std::size_t column, const Cell& cell) {
    switch (format) {
    case OutputFormat::table:
        writeTableCell(column, cell);
        break;
    case OutputFormat::csv:
        writeCsvCell(column, cell);
        break;
    case OutputFormat::jsonl:
        setJsonCell(column, cell);
        break;
    }
}

void RowWriter::endRow() {
    switch (format) {
    case OutputFormat::table:
        out.put('\n');
        break;
    case OutputFormat::csv:
        out.write("\r\n");
        break;
    case OutputFormat::jsonl:
        out.write(json->object.dump(-1, ' ', false, Json::error_handler_t::replace));
        out.put('\n');
        break;
    }
}

void RowWriter::writeTableCell(std::size_t column, const Cell& cell) {
    if (column > 0) {
        out.write("  ");
    }
    const std::string_view text = cellText(cell);
    const std::size_t width = displayWidth(text);
    const std::size_t padding = widths[column] > width ? widths[column] - width : 0;
    if (numeric[column]) {
        pad(out, padding);
        writeShown(out, text);
        return;
    }
    writeShown(out, text);
    if (column + 1 < names.size()) {
        pad(out, padding);
    }
}

void RowWriter::writeCsvCell(std::size_t column, const Cell& cell) {
    if (column > 0) {
        out.put(',');
    }
    const std::string_view text = cellText(cell);
    if (std::holds_alternative<std::int64_t>(cell)) {
        out.write(text);
        return;
    }
    const bool guard = looksLikeFormula(text);
    if (!needsQuotes(text)) {
        if (guard) {
            out.put('\'');
        }
        out.write(text);
        return;
    }
    out.put('"');
    if (guard) {
        out.put('\'');
    }
    std::size_t start = 0;
    for (std::size_t quote = text.find('"'); quote != std::string_view::npos;
         quote = text.find('"', start)) {
        out.write(text.substr(start, quote + 1 - start));
        out.put('"');
        start = quote + 1;
    }
    out.write(text.substr(start));
    out.put('"');
}

void RowWriter::setJsonCell(std::size_t column, const Cell& cell) {
    Json& slot = *json->slots[column];
    const auto text = [&](std::string_view value) {
        if (!isValidUtf8(value)) {
            ++replaced;
        }
        return std::string(value);
    };
    if (const auto* value = std::get_if<std::string_view>(&cell)) {
        if (value->empty()) {
            slot = nullptr;
        } else if (slot.is_string()) {
            // Keeps the string's storage from the row before.
            slot.get_ref<std::string&>().assign(*value);
            if (!isValidUtf8(*value)) {
                ++replaced;
            }
        } else {
            slot = text(*value);
        }
    } else if (const auto* number = std::get_if<std::int64_t>(&cell)) {
        slot = *number;
    } else if (const auto* items = std::get_if<const std::vector<std::string>*>(&cell)) {
        slot = Json::array();
        for (const std::string& item : **items) {
            slot.push_back(text(item));
        }
    } else if (const auto* elements = std::get_if<const std::vector<tComposition>*>(&cell)) {
        slot = Json::array();
        for (const tComposition& element : **elements) {
            slot.push_back(Json{{"element", text(element.name)}, {"quantity", element.quantity}});
        }
    } else {
        slot = nullptr;
    }
}
