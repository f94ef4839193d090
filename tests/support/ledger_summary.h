#pragma once

// A ledger in short, for tests that compare a folder's files: one line an
// entry, "program operation drug lot boxes left detail" ("-" for null), and
// for opened and save their counts "descriptions lots total_boxes". Read with
// nlohmann/json, apart from the store's reading; the chain is checked line by
// line, and the last save's hash against the database file's bytes, so that
// a summary that matches is of a ledger that holds.

#include "store/ledger.h"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

inline std::string ledgerSummary(std::string_view ledger, const std::string& database) {
    std::string summary;
    std::string prev = sha256Hex("");
    std::string lastSave;
    while (!ledger.empty()) {
        const std::size_t end = ledger.find('\n');
        if (end == std::string_view::npos) {
            return summary + "cut line\n";
        }
        const std::string_view line = ledger.substr(0, end);
        const nlohmann::json entry = nlohmann::json::parse(line, nullptr, false);
        if (entry.is_discarded() || !entry.is_object()) {
            return summary + "no entry\n";
        }
        if (entry.value("prev", "") != prev) {
            summary += "chain broken: ";
        }
        prev = sha256Hex(ledger.substr(0, end + 1));
        ledger.remove_prefix(end + 1);
        const auto field = [&entry](const char* key) {
            const nlohmann::json& value = entry.at(key);
            return value.is_null()     ? std::string("-")
                   : value.is_string() ? value.get<std::string>()
                                       : value.dump();
        };
        summary += field("program");
        for (const char* key : {"operation", "drug", "lot", "boxes", "left", "detail"}) {
            summary += ' ' + field(key);
        }
        if (entry.contains("total_boxes")) {
            for (const char* key : {"descriptions", "lots", "total_boxes"}) {
                summary += ' ' + field(key);
            }
        }
        if (entry.value("operation", "") == "save") {
            lastSave = entry.value("sha256", "");
        }
        summary += '\n';
    }
    if (!lastSave.empty() && lastSave != sha256Hex(database)) {
        summary += "the last save is not of the database file\n";
    }
    return summary;
}
