// Any bytes as standard input to the whole program, run in-process in a
// temporary working directory that holds out_of_stock/ and a small database
// file. Every run must end with status 0, or with status 1 and one error line
// ("Stream has been closed" or the database read error) on standard error,
// after any notices of a file not read, of backups that its saves made and
// of expired lots that its sales passed over.
// libFuzzer's -timeout catches a run that never ends.

#include "expected_output.h"
#include "samples.h"

#include "menu.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

fs::path home;
fs::path work;
std::string database;

[[noreturn]] void finding(const std::string& what) {
    std::fprintf(stderr, "dialogue_fuzzer finding: %s\n", what.c_str());
    std::abort();
}

void removeWork() {
    std::error_code ignored;
    fs::remove_all(work, ignored);
}

// Every run starts from the same files, so that a finding replays alone.
void resetWork() {
    std::error_code ignored;
    for (const fs::directory_entry& entry : fs::directory_iterator(work)) {
        fs::remove_all(entry.path(), ignored);
    }
    {
        std::ofstream file(work / "pharmacy.cereal", std::ios::binary | std::ios::trunc);
        file.write(database.data(), static_cast<std::streamsize>(database.size()));
        if (!file.flush()) {
            finding("cannot write the database file");
        }
    }
    fs::create_directory(work / "out_of_stock");
}

bool isErrorLine(std::string_view err) {
    const bool oneLine = err.ends_with('\n') && err.find('\n') == err.size() - 1;
    return err == streamClosed || (oneLine && err.starts_with("Failed to read "));
}

// A run that does not load the file says so at its start; a save over the
// file the run did not load keeps it first, and says so; a sale that passes
// over an expired lot names it.
bool isNotice(std::string_view line) {
    constexpr std::string_view backup = "The previous pharmacy.cereal is kept as pharmacy.cereal.";
    constexpr std::string_view notSold = "Not sold: lot ";
    constexpr std::string_view command =
        "; remove it with pharmacy-db remove --reason expired --drug ";
    return line == notReadNotice || (line.starts_with(backup) && line.ends_with(".bak\n")) ||
           (line.starts_with(notSold) && line.find(" expired on ") != std::string_view::npos &&
            line.find(command) != std::string_view::npos && line.ends_with('\n'));
}

// Standard error of a run: its notices, then for status 1 the one error line
// that ended it.
bool isExpectedStandardError(std::string_view err, int status) {
    while (!err.empty()) {
        const std::string_view line = err.substr(0, err.find('\n') + 1);
        if (!isNotice(line)) {
            return status == 1 && line.size() == err.size() && isErrorLine(line);
        }
        err.remove_prefix(line.size());
    }
    return status == 0;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    home = fs::current_path();
    // A memory file system when there is one: saves call fsync.
    const fs::path base =
        fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string pattern = (base / "pharmacy-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        finding("mkdtemp failed");
    }
    work = pattern;
    std::atexit(removeWork);
    database = layout::encode(layout::twoDrugs());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    resetWork();
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    std::ostringstream out;
    std::ostringstream err;
    std::streambuf* const savedIn = std::cin.rdbuf(in.rdbuf());
    std::streambuf* const savedOut = std::cout.rdbuf(out.rdbuf());
    std::streambuf* const savedErr = std::cerr.rdbuf(err.rdbuf());

    // Only for the run itself: libFuzzer writes its artifacts relative to
    // the directory it was started in.
    if (::chdir(work.c_str()) != 0) {
        finding("cannot enter the working directory");
    }
    const int status = runPharmacy();
    if (::chdir(home.c_str()) != 0) {
        finding("cannot leave the working directory");
    }

    std::cin.rdbuf(savedIn);
    std::cout.rdbuf(savedOut);
    std::cerr.rdbuf(savedErr);
    // The run leaves std::cin ended or failed; the next run starts afresh.
    std::cin.clear();
    std::cout.clear();
    std::cerr.clear();

    const std::string output = out.str();
    const std::string errors = err.str();
    if (!output.starts_with(startQuestion) || !output.ends_with(closing)) {
        finding("standard output does not start with the question and end with closing");
    }
    if (!isExpectedStandardError(errors, status)) {
        finding("status " + std::to_string(status) + " with standard error: " + errors);
    }
    return 0;
}
