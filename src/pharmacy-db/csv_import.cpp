#include "csv_import.h"

#include "output.h"
#include "program_name.h"
#include "store/codec.h"
#include "text.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <unistd.h>

namespace {

std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) {
        text.append(text.empty() ? "" : ", ").append(name);
    }
    return text;
}

} // namespace

HeaderMatch matchHeader(const std::vector<std::string>& header,
                        std::span<const std::string_view> wanted,
                        std::span<const std::string_view> ignored) {
    HeaderMatch match;
    for (const std::string_view name : wanted) {
        const auto found = std::ranges::find(header, name);
        match.places.push_back(static_cast<std::size_t>(found - header.begin()));
        if (found == header.end()) {
            match.missing.emplace_back(name);
        }
    }
    for (std::size_t c = 0; c < header.size(); ++c) {
        const std::string& name = header[c];
        const bool used = std::ranges::find(match.places, c) != match.places.end();
        if (!used && std::ranges::find(wanted, name) != wanted.end()) {
            match.doubled.push_back(name); // which of the two is meant cannot be told
        } else if (!used && std::ranges::find(ignored, name) == ignored.end()) {
            match.unknown.push_back(name);
        }
    }
    return match;
}

std::optional<std::string> rowShapeProblem(const CsvRow& row,
                                           const std::vector<std::string>& header) {
    // The width is settled first because the loop below indexes the row by the header's columns.
    if (row.fields.size() != header.size()) {
        return "a row of " + std::to_string(row.fields.size()) + " fields where the header has " +
               std::to_string(header.size());
    }
    for (std::size_t c = 0; c < header.size(); ++c) {
        if (!isValidUtf8(row.fields[c])) {
            return "bytes that are not UTF-8 in the " + header[c] + " column";
        }
    }
    return std::nullopt;
}

std::optional<BadRow> doubledColumn(const HeaderMatch& match) {
    if (match.doubled.empty()) {
        return std::nullopt;
    }
    return BadRow{1, "the header names the " + match.doubled.front() + " column twice"};
}

std::optional<std::string> unnameable(std::string_view text, std::string_view what) {
    if (text.empty()) {
        return std::string(what) + " is empty";
    }
    if (holdsControlCharacter(text)) {
        return std::string(what) + " holds a control character";
    }
    return std::nullopt;
}

std::string textCell(std::string_view cell) {
    return std::string(withoutFormulaGuard(cell));
}

std::optional<std::int64_t> integerCell(std::string_view cell, std::int64_t low,
                                        std::int64_t high) {
    std::int64_t value = 0;
    const char* end = cell.data() + cell.size();
    const auto [stop, error] = std::from_chars(cell.data(), end, value);
    // from_chars stops at the first character that is no digit, so 12a leaves stop short of end
    // and is refused. A leading space or +, and a number too big for 64 bits, fail through error.
    if (cell.empty() || error != std::errc() || stop != end || value < low || value > high) {
        return std::nullopt;
    }
    return value;
}

std::optional<char> delimiterNamed(std::string_view text) {
    if (text == "tab") {
        return '\t';
    }
    // A quote or a line end could not part fields: they have their own meaning.
    if (text.size() != 1 || text == "\"" || text == "\r" || text == "\n") {
        return std::nullopt;
    }
    return text.front();
}

void addDelimiterOption(CLI::App& command, char& delimiter) {
    command
        .add_option_function<std::string>(
            "--delimiter",
            [&delimiter](const std::string& text) { delimiter = *delimiterNamed(text); },
            "What parts the fields: one character, or tab (default: ,)")
        ->type_name("CHAR")
        ->check(CLI::Validator(
            [](std::string& text) -> std::string {
                return delimiterNamed(text) ? "" : "not one character, nor tab: " + text;
            },
            ""));
}

std::optional<std::string> readInput(const CsvInput& input, std::ostream& err) {
    const bool standardInput = input.path == "-";
    const int fd = standardInput ? 0 : ::open(input.path.c_str(), O_RDONLY | O_CLOEXEC);
    std::string bytes;
    int failure = fd < 0 ? errno : 0;
    while (failure == 0) {
        char block[1 << 16];
        const ssize_t got = ::read(fd, block, sizeof block);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            failure = errno;
        } else if (got == 0) {
            break;
        } else {
            try {
                bytes.append(block, static_cast<std::size_t>(got));
            } catch (const std::bad_alloc&) {
                failure = ENOMEM;
            }
        }
    }
    if (fd > 0) {
        ::close(fd);
    }
    if (failure != 0) {
        reportUnreadable(input, failure, err);
        return std::nullopt;
    }
    return bytes;
}

void reportUnreadable(const CsvInput& input, int error, std::ostream& err) {
    err << programName << ": " << input.shownName() << ": could not be read ("
        << std::strerror(error) << ")\n";
}

bool reportChecks(const ImportChecks& checks, const CsvInput& input, std::ostream& err) {
    const std::string name = input.shownName();
    if (!checks.unknown.empty()) {
        err << programName << ": " << name << ": columns ignored: " << joined(checks.unknown)
            << '\n';
    }
    // Unknown columns are only told, but a missing one ends the report here, before any bad row is
    // listed.
    if (!checks.missing.empty()) {
        err << programName << ": " << name << ": missing columns: " << joined(checks.missing)
            << "; nothing was written\n";
        return false;
    }
    for (const BadRow& row : checks.bad) {
        err << programName << ": " << name << ':' << row.line << ": " << row.reason << '\n';
    }
    if (!checks.bad.empty()) {
        err << programName << ": " << checks.bad.size()
            << (checks.bad.size() == 1 ? " bad row" : " bad rows") << "; nothing was written\n";
        return false;
    }
    return true;
}

void reportNothingToAdd(const CsvInput& input, std::string_view what, std::ostream& err) {
    err << programName << ": " << input.shownName() << ": " << what << "; nothing was written\n";
}
