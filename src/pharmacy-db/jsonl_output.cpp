// JSON Lines: an object a row, its bytes those nlohmann/json dumps.
#include "output.h"

#include "text.h"

#include <nlohmann/json.hpp>

#include <cstring>

namespace {

using Json = nlohmann::ordered_json;

// A text that nlohmann/json writes as it is, between quotes: valid UTF-8
// with no quote, backslash or byte below 0x20 (DEL and U+2028 are not escaped).
bool isPlainJson(std::string_view text) {
    bool ascii = true;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || c == '"' || c == '\\') {
            return false;
        }
        ascii = ascii && byte < 0x80;
    }
    return ascii || isValidUtf8(text);
}

} // namespace

bool appendJsonString(std::string& sink, std::string_view text) {
    if (isPlainJson(text)) {
        sink.push_back('"');
        sink.append(text);
        sink.push_back('"');
        return true;
    }
    sink.append(Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace));
    return isValidUtf8(text);
}

void RowWriter::jsonText(std::string_view text) {
    if (isPlainJson(text)) {
        char* at = out.room(text.size() + 2);
        *at++ = '"';
        if (!text.empty()) {
            std::memcpy(at, text.data(), text.size());
        }
        at += text.size();
        *at++ = '"';
        out.commit(at);
        return;
    }
    scratch.clear();
    if (!appendJsonString(scratch, text)) {
        ++replaced;
    }
    out.write(scratch);
}

// The bytes nlohmann/json dumps for an object of these values, written
// directly: an object of a million rows costs a tree of nodes a row otherwise.
void RowWriter::jsonRow(std::span<const Cell> row) {
    out.put('{');
    for (std::size_t c = 0; c < columns.size(); ++c) {
        const Cell& cell = row[c];
        out.write(columns[c].jsonKey);
        if (const auto* value = std::get_if<std::string_view>(&cell)) {
            if (value->empty()) {
                out.write("null");
            } else {
                jsonText(*value);
            }
        } else if (const auto* number = std::get_if<std::int64_t>(&cell)) {
            out.writeInteger(*number);
        } else if (const auto* fraction = std::get_if<const Fraction*>(&cell)) {
            out.write((*fraction)->twoDecimals());
        } else if (const auto* items = std::get_if<const std::vector<std::string>*>(&cell)) {
            out.put('[');
            for (const std::string& item : **items) {
                if (&item != (*items)->data()) {
                    out.put(',');
                }
                jsonText(item);
            }
            out.put(']');
        } else if (const auto* elements = std::get_if<const std::vector<tComposition>*>(&cell)) {
            out.put('[');
            for (const tComposition& element : **elements) {
                if (&element != (*elements)->data()) {
                    out.put(',');
                }
                out.write("{\"element\":");
                jsonText(element.name);
                out.write(",\"quantity\":");
                out.writeInteger(element.quantity);
                out.put('}');
            }
            out.put(']');
        } else {
            out.write("null");
        }
    }
    out.write("}\n");
}
