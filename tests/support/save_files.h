#pragma once

// What a save leaves beside the database file: its backups and temporary
// files, and the backups its messages announce.

#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

// The names in a folder.
inline std::set<std::string> entriesOf(const std::filesystem::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

inline const std::regex backupPattern(R"(pharmacy\.cereal\.\d{8}-\d{6}(-\d+)?\.bak)");

inline std::vector<std::string> backupsIn(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const std::string& name : entriesOf(folder)) {
        if (std::regex_match(name, backupPattern)) {
            names.push_back(name);
        }
    }
    return names;
}

inline std::vector<std::string> temporariesIn(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const std::string& name : entriesOf(folder)) {
        if (name.starts_with("pharmacy.cereal.tmp")) {
            names.push_back(name);
        }
    }
    return names;
}

// The names that `messages` says previous versions are kept as.
inline std::vector<std::string> announcedBackups(const std::string& messages) {
    static const std::regex notice(R"(The previous \S*pharmacy\.cereal is kept as (\S+)\n)");
    std::vector<std::string> names;
    for (std::sregex_iterator it(messages.begin(), messages.end(), notice), end; it != end; ++it) {
        names.push_back(std::filesystem::path((*it)[1].str()).filename().string());
    }
    return names;
}
