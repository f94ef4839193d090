#include "store/unmerged_lots.h"

#include "base/local_time.h"
#include "base/write_all.h"
#include "system_calls.h"

#include <array>
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace {

// RFC 4180's quoting, by hand: the store does not link the CSV library,
// which only reads here.
void appendField(std::string& row, std::string_view field) {
    if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
        row += field;
        return;
    }
    row += '"';
    for (const char c : field) {
        row += c;
        if (c == '"') {
            row += '"';
        }
    }
    row += '"';
}

std::string stampNow() {
    const std::tm local = localTime(std::time(nullptr));
    std::array<char, 32> text{};
    std::strftime(text.data(), text.size(), "%Y%m%d-%H%M%S", &local);
    return text.data();
}

} // namespace

std::string unmergedLotsCsv(std::span<const Drug> lots) {
    std::string csv = "drug,lot,manufacture,expiration,boxes\r\n";
    for (const Drug& lot : lots) {
        appendField(csv, lot.getName());
        csv += ',';
        appendField(csv, lot.getId());
        csv += ',';
        appendField(csv, lot.getManufactureDate());
        csv += ',';
        appendField(csv, lot.getExpirationDate());
        csv += ',';
        csv += std::to_string(lot.getLotSize());
        csv += "\r\n";
    }
    return csv;
}

std::optional<std::string> writeUnmergedLots(const std::string& databasePath,
                                             std::span<const Drug> lots,
                                             const struct stat* database) {
    SystemCalls& sys = databaseSystemCalls();
    const std::string csv = unmergedLotsCsv(lots);
    const std::string base = databasePath + ".unmerged-" + stampNow();
    constexpr int attempts = 1000;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        std::string name = base;
        if (attempt > 0) {
            name += '-';
            name += std::to_string(attempt);
        }
        name += ".csv";
        const int fd =
            sys.open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) {
                continue;
            }
            return std::nullopt;
        }
        // Readable by no more users than the database file, as its backups.
        bool written = true;
        if (database != nullptr) {
            const bool grouped = sys.fchown(fd, static_cast<uid_t>(-1), database->st_gid) == 0;
            written = sys.fchmod(fd, database->st_mode & (grouped ? 0777 : 0700)) == 0;
        }
        written = written && writeAll(fd, csv, sys.write) && sys.fsync(fd) == 0;
        const int error = errno;
        if (sys.close(fd) != 0 && written) {
            written = false;
        }
        if (!written) {
            sys.unlink(name.c_str());
            errno = error;
            return std::nullopt;
        }
        return name;
    }
    errno = EEXIST;
    return std::nullopt;
}
