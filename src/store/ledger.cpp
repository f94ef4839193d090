#include "store/ledger.h"

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace {

using Json = nlohmann::ordered_json;

const char hexDigits[] = "0123456789abcdef";

// Two digits a byte, the high half first: 0xAF becomes "af". A string that already has the right
// size keeps its storage.
void hexInto(std::string& hex, const unsigned char* bytes, unsigned size) {
    hex.resize(std::size_t{size} * 2);
    for (unsigned i = 0; i < size; ++i) {
        hex[2 * i] = hexDigits[bytes[i] >> 4];
        hex[2 * i + 1] = hexDigits[bytes[i] & 0xF];
    }
}

// Fetched once: an implicit fetch at every line's start costs more than its hash.
const EVP_MD* sha256Method() {
    // The static is set up once, even with several threads, and frees the method when the process
    // ends. A failed fetch leaves it null, so every later call throws as well.
    static const std::unique_ptr<EVP_MD, decltype(&EVP_MD_free)> method(
        EVP_MD_fetch(nullptr, "SHA256", nullptr), &EVP_MD_free);
    if (!method) {
        throw std::runtime_error("SHA-256 is not available from libcrypto");
    }
    return method.get();
}

// Reads one line exactly as ledgerLine writes it: the keys in their order, no
// space, integers without leading zeros, texts escaped as nlohmann/json
// escapes them (\" \\ \b \f \n \r \t, \u00xx for the other bytes below 0x20).
class LineReader {
public:
    explicit LineReader(std::string_view line) : line(line) {}

    // Moves on only when the whole text matches, which lets optionalText try null and then read a
    // string from the same place. Near the end of the line substr gives a shorter piece, which
    // does not match.
    bool literal(std::string_view expected) {
        if (line.substr(at, expected.size()) != expected) {
            return false;
        }
        at += expected.size();
        return true;
    }
    // The comma is read with the key that follows it, so the line's first key has to be asked for
    // with `first`.
    bool key(std::string_view name, bool first = false) {
        return (first || literal(",")) && literal("\"") && literal(name) && literal("\":");
    }
    // Copies plain stretches whole and decodes one escape between them. After success the reader
    // stands behind the closing quote; after a failure `out` may hold part of the text.
    bool text(std::string& out) {
        if (!literal("\"")) {
            return false;
        }
        out.clear();
        for (;;) {
            // One test a byte: find_first_of would search the set for every byte.
            std::size_t stop = at;
            // The cast keeps bytes above 0x7F, as in UTF-8 letters, from counting as control bytes
            // where char is signed.
            while (stop < line.size() && line[stop] != '"' && line[stop] != '\\' &&
                   static_cast<unsigned char>(line[stop]) >= 0x20) {
                ++stop;
            }
            // Either the closing quote never came, or a control byte stands there raw that the
            // writer would have escaped.
            if (stop == line.size() || static_cast<unsigned char>(line[stop]) < 0x20) {
                return false;
            }
            const std::string_view plain = line.substr(at, stop - at);
            out.append(plain);
            at = stop + 1;
            if (line[stop] == '"') {
                return true;
            }
            if (at >= line.size()) {
                return false;
            }
            const char escaped = line[at++];
            switch (escaped) {
            case '"':
            case '\\':
                out.push_back(escaped);
                break;
            case 'b':
                out.push_back('\b');
                break;
            case 'f':
                out.push_back('\f');
                break;
            case 'n':
                out.push_back('\n');
                break;
            case 'r':
                out.push_back('\r');
                break;
            case 't':
                out.push_back('\t');
                break;
            case 'u': {
                // Only the bytes below 0x20 that have no short escape.
                if (!literal("00") || at + 2 > line.size()) {
                    return false;
                }
                const auto high = line[at];
                const auto low = line[at + 1];
                const auto digit = [](char c) -> int {
                    return c >= '0' && c <= '9'   ? c - '0'
                           : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                  : -1;
                };
                const int value = (high == '0' || high == '1') && digit(low) >= 0
                                      ? (high - '0') * 16 + digit(low)
                                      : -1;
                if (value < 0 || value == '\b' || value == '\f' || value == '\n' || value == '\r' ||
                    value == '\t') {
                    return false;
                }
                out.push_back(static_cast<char>(value));
                at += 2;
                break;
            }
            default:
                return false;
            }
        }
    }
    bool optionalText(std::optional<std::string>& out) {
        if (literal("null")) {
            out.reset();
            return true;
        }
        // A string that is already there is kept, so that its storage serves the next line too.
        if (!out) {
            out.emplace();
        }
        return text(*out);
    }
    bool integer(std::int64_t& out) {
        const std::size_t start = at;
        const bool negative = at < line.size() && line[at] == '-';
        const std::size_t digits = start + (negative ? 1 : 0);
        // from_chars alone would take forms that std::to_string never gives, so they are refused
        // first: 0 and -5 pass, while -0, 05 and a lone minus do not. A number beyond 64 bits is
        // left for from_chars to report.
        if (digits >= line.size() || line[digits] < '0' || line[digits] > '9' ||
            (line[digits] == '0' &&
             (negative ||
              (digits + 1 < line.size() && line[digits + 1] >= '0' && line[digits + 1] <= '9')))) {
            return false;
        }
        const char* end = line.data() + line.size();
        const auto [stop, error] = std::from_chars(line.data() + start, end, out);
        if (error != std::errc()) {
            return false;
        }
        at = static_cast<std::size_t>(stop - line.data());
        return true;
    }
    bool optionalInteger(std::optional<std::int64_t>& out) {
        if (literal("null")) {
            out.reset();
            return true;
        }
        if (!out) {
            out.emplace();
        }
        return integer(*out);
    }
    bool atEnd() const { return at == line.size(); }

private:
    std::string_view line;
    // The next unread byte, never past the line's end. A failed read may leave it partway through
    // a key or a text, so after a false the rest of the line cannot be read.
    std::size_t at = 0;
};

// Upper-case digits are refused: hexInto gives lower-case ones, and the chain compares digests as
// texts.
bool isHexDigest(std::string_view text) {
    return text.size() == 64 && std::ranges::all_of(text, [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// The operations, and whether an entry of one carries the file's counts, and
// whether each of them may be null (the counts of a file that could not be read).
struct KnownOperation {
    std::string_view name;
    bool totals;
    bool nullTotals = false;
};
constexpr KnownOperation knownOperations[] = {
    {"opened", true},       {"add-drug", false},
    {"add-lot", false},     {"remove-lot", false},
    {"remove-drug", false}, {"sell", false},
    {"arrange", false},     {"edit-drug", false},
    {"save", true},         {"replaced", true, true},
    {"not-merged", false},  {"acknowledged", false},
    {"cut", false},         {"outside-change", true, true},
};

} // namespace

struct Sha256::Context {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> digest{EVP_MD_CTX_new(),
                                                                   &EVP_MD_CTX_free};
};

// Ready for update once constructed; if the context cannot be allocated or started it throws.
Sha256::Sha256() : context(std::make_unique<Context>()) {
    if (!context->digest ||
        EVP_DigestInit_ex2(context->digest.get(), sha256Method(), nullptr) != 1) {
        throw std::runtime_error("SHA-256 could not be started");
    }
}

// Defaulted here because Context is a complete type only from this file's definition on, and
// destroying it needs that.
Sha256::~Sha256() = default;

void Sha256::update(std::string_view bytes) {
    if (EVP_DigestUpdate(context->digest.get(), bytes.data(), bytes.size()) != 1) {
        throw std::runtime_error("SHA-256 could not be computed");
    }
}

std::string Sha256::finishHex() {
    std::string hex;
    finishHexInto(hex);
    return hex;
}

void Sha256::finishHexInto(std::string& hex) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned size = 0;
    if (EVP_DigestFinal_ex(context->digest.get(), digest, &size) != 1) {
        throw std::runtime_error("SHA-256 could not be computed");
    }
    hexInto(hex, digest, size);
    if (EVP_DigestInit_ex2(context->digest.get(), nullptr, nullptr) != 1) {
        throw std::runtime_error("SHA-256 could not be started");
    }
}

std::string sha256Hex(std::string_view bytes) {
    Sha256 hash;
    hash.update(bytes);
    return hash.finishHex();
}

// The chain starts from this value, so a ledger's first line is checked against a prev like any
// other.
const std::string_view emptySha256 =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

void appendLedgerLine(std::string& line, std::string_view prev, const LedgerStamp& stamp,
                      const LedgerEntry& entry) {
    // The object's keys written in order, each text that needs escaping by
    // nlohmann/json: an object of nlohmann/json allocates as it is
    // destroyed, which ends the process where memory has run out.
    // Each key comes with the punctuation before it, in one piece; a text
    // goes by view, which two registers carry.
    const auto text = [&line](std::string_view key, std::string_view value) {
        line += key;
        // Printable ASCII but for the quote and the backslash is written as it
        // is, as nlohmann/json writes it: a library dump a text is most of the
        // time of a receipt of 100,000 lots.
        if (std::ranges::all_of(
                value, [](char c) { return c >= 0x20 && c < 0x7F && c != '"' && c != '\\'; })) {
            line += '"';
            line += value;
            line += '"';
            return;
        }
        // Stored bytes that are not UTF-8 become U+FFFD, as the programs' JSON output has them.
        line += Json(std::string(value)).dump(-1, ' ', false, Json::error_handler_t::replace);
    };
    const auto optionalText = [&](std::string_view key, const std::optional<std::string>& value) {
        if (value) {
            text(key, *value);
        } else {
            line += key;
            line += "null";
        }
    };
    const auto number = [&line](std::string_view key, std::optional<std::int64_t> value) {
        line += key;
        if (!value) {
            line += "null";
            return;
        }
        char digits[std::numeric_limits<std::int64_t>::digits10 + 2];
        const auto end = std::to_chars(std::begin(digits), std::end(digits), *value).ptr;
        line.append(digits, end);
    };
    text(R"({"prev":)", prev);
    text(R"(,"time":)", entry.time ? std::string_view(*entry.time) : std::string_view(stamp.time));
    text(R"(,"user":)", stamp.user);
    text(R"(,"program":)", stamp.program);
    number(R"(,"pid":)", stamp.pid);
    text(R"(,"operation":)", entry.operation);
    optionalText(R"(,"drug":)", entry.drug);
    optionalText(R"(,"lot":)", entry.lot);
    number(R"(,"boxes":)", entry.boxes);
    number(R"(,"left":)", entry.left);
    optionalText(R"(,"detail":)", entry.detail);
    if (entry.sha256) {
        text(R"(,"sha256":)", *entry.sha256);
    } else if (entry.operation == "outside-change") {
        line += R"(,"sha256":null)";
    }
    if (entry.totals) {
        number(R"(,"descriptions":)", entry.totals->descriptions);
        number(R"(,"lots":)", entry.totals->lots);
        number(R"(,"total_boxes":)", entry.totals->boxes);
    } else if (entry.operation == "replaced" || entry.operation == "outside-change") {
        // A file that could not be read: its counts are unknown.
        line += R"(,"descriptions":null,"lots":null,"total_boxes":null)";
    }
    line += "}\n";
}

std::string ledgerLine(std::string_view prev, const LedgerStamp& stamp, const LedgerEntry& entry) {
    std::string line;
    appendLedgerLine(line, prev, stamp, entry);
    return line;
}

std::optional<LedgerRecord> parseLedgerLine(std::string_view line) {
    LedgerRecord record;
    if (!parseLedgerLineInto(line, record)) {
        return std::nullopt;
    }
    return record;
}

bool parseLedgerLineInto(std::string_view line, LedgerRecord& record) {
    LineReader reader(line);
    LedgerStamp& stamp = record.stamp;
    LedgerEntry& entry = record.entry;
    if (!reader.literal("{") || !reader.key("prev", true) || !reader.text(record.prev) ||
        !isHexDigest(record.prev) || !reader.key("time") || !reader.text(stamp.time) ||
        !reader.key("user") || !reader.text(stamp.user) || !reader.key("program") ||
        !reader.text(stamp.program) || !reader.key("pid") || !reader.integer(stamp.pid) ||
        !reader.key("operation") || !reader.text(entry.operation) || !reader.key("drug") ||
        !reader.optionalText(entry.drug) || !reader.key("lot") || !reader.optionalText(entry.lot) ||
        !reader.key("boxes") || !reader.optionalInteger(entry.boxes) || !reader.key("left") ||
        !reader.optionalInteger(entry.left) || !reader.key("detail") ||
        !reader.optionalText(entry.detail)) {
        return false;
    }
    const auto* known = std::ranges::find(knownOperations, std::string_view(entry.operation),
                                          &KnownOperation::name);
    if (known == std::end(knownOperations)) {
        // An operation of a later version: an entry all the same, so that it
        // never breaks an older reader's chain, whatever members follow its
        // detail, as long as the line is one JSON object.
        entry.sha256.reset();
        entry.totals.reset();
        return (reader.literal("}") && reader.atEnd()) ||
               (reader.literal(",") && line.back() == '}' && Json::accept(line));
    }
    if (entry.operation == "save") {
        if (!entry.sha256) {
            entry.sha256.emplace();
        }
        if (!reader.key("sha256") || !reader.text(*entry.sha256) || !isHexDigest(*entry.sha256)) {
            return false;
        }
    } else if (entry.operation == "outside-change") {
        // The file as found, unknown where it could not be read.
        if (!reader.key("sha256") || !reader.optionalText(entry.sha256) ||
            (entry.sha256 && !isHexDigest(*entry.sha256))) {
            return false;
        }
    } else {
        entry.sha256.reset();
    }
    entry.totals.reset();
    if (known->nullTotals) {
        std::optional<std::int64_t> descriptions, lots, boxes;
        if (!reader.key("descriptions") || !reader.optionalInteger(descriptions) ||
            !reader.key("lots") || !reader.optionalInteger(lots) || !reader.key("total_boxes") ||
            !reader.optionalInteger(boxes)) {
            return false;
        }
        if (descriptions && lots && boxes) {
            entry.totals = CatalogueTotals{*descriptions, *lots, *boxes};
        }
    } else if (known->totals) {
        CatalogueTotals& totals = entry.totals.emplace();
        if (!reader.key("descriptions") || !reader.integer(totals.descriptions) ||
            !reader.key("lots") || !reader.integer(totals.lots) || !reader.key("total_boxes") ||
            !reader.integer(totals.boxes)) {
            return false;
        }
    }
    if (!reader.literal("}") || !reader.atEnd()) {
        return false;
    }
    return true;
}

LedgerReader::LedgerReader(std::function<void(LedgerRecord&&)> each, bool pastBreaks)
    : each(std::move(each)), pastBreaks(pastBreaks), previous(emptySha256) {}

void LedgerReader::line(std::string_view bytes, bool cut) {
    const std::string_view line = cut ? bytes : bytes.substr(0, bytes.size() - 1);
    ++reading.lines;
    const bool entry = parseLedgerLineInto(line, record);
    const auto breakAt = [this](std::string reason) {
        ++reading.brokenLines;
        if (reading.breaks.size() < 100) {
            reading.breaks.emplace_back(reading.lines, reason);
        }
        if (reading.brokenLine == 0) {
            reading.brokenLine = reading.lines;
            reading.brokenReason = std::move(reason);
        }
    };
    if (cut) {
        breakAt("cut short");
    } else if (!entry) {
        breakAt("not a ledger entry");
    } else if (record.prev != previous) {
        breakAt("its prev is not the SHA-256 of the line before it");
    }
    if (entry) {
        if (record.entry.sha256) {
            reading.lastSaveSha256 = record.entry.sha256;
        }
        if (each && (pastBreaks || reading.brokenLine == 0)) {
            each(LedgerRecord(record));
        }
    }
    hash.update(bytes);
    hash.finishHexInto(previous);
}

std::size_t LedgerReader::read(std::string_view bytes) {
    std::size_t start = 0;
    for (std::size_t newline = bytes.find('\n'); newline != std::string_view::npos;
         newline = bytes.find('\n', start)) {
        line(bytes.substr(start, newline + 1 - start), false);
        start = newline + 1;
    }
    return start;
}

LedgerReading LedgerReader::finish(std::string_view rest) {
    if (!rest.empty()) {
        line(rest, true);
    }
    reading.head = previous;
    return std::move(reading);
}

LedgerReading readLedger(std::string_view bytes, const std::function<void(LedgerRecord&&)>& each) {
    LedgerReader reader(each);
    const std::size_t read = reader.read(bytes);
    return reader.finish(bytes.substr(read));
}
