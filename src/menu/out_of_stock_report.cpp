#include "out_of_stock_report.h"

#include "base/local_time.h"
#include "base/write_all.h"
#include "console_readings.h"
#include "pharmacy.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

std::string outOfStockReportPath(const std::tm& localTime) {
    return "out_of_stock/" + std::to_string(localTime.tm_min) + "m" +
           std::to_string(localTime.tm_hour) + "h" + std::to_string(localTime.tm_mday) + "d" +
           std::to_string(localTime.tm_mon) + "m" + std::to_string(localTime.tm_year) + "y.txt";
}

namespace {

constexpr std::string_view notRegularFile = "Not a regular file";

// The report file as opened: whether this run created or emptied it, so that
// a failed write may remove it, or why it could not be opened.
struct ReportOpening {
    int descriptor = -1;
    bool ours = false;
    std::string failure;
};

// Why `path` could not be opened. Opening a FIFO without a reader or a socket
// for writing, without blocking, fails with ENXIO, which says little.
std::string openFailure(const std::string& path, int error) {
    struct stat status {};
    if (error == ENXIO && ::lstat(path.c_str(), &status) == 0 &&
        (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode))) {
        return std::string(notRegularFile);
    }
    return std::strerror(error);
}

// Creates the report, or opens the file of that name without following a
// symbolic link in its place and without blocking on a FIFO. Only a regular
// file is emptied; a character device is written through; anything else is
// refused.
ReportOpening openReport(const std::string& path) {
    constexpr int flags = O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    ReportOpening report;
    // A file removed between the two opens is looked for again, a few times.
    for (int attempt = 0; attempt < 3; ++attempt) {
        report.descriptor = ::open(path.c_str(), flags | O_CREAT | O_EXCL, 0666);
        report.ours = report.descriptor >= 0;
        if (report.descriptor < 0 && errno == EEXIST) {
            report.descriptor = ::open(path.c_str(), flags);
        }
        if (report.descriptor >= 0 || errno != ENOENT) {
            break;
        }
    }
    if (report.descriptor < 0) {
        report.failure = openFailure(path, errno);
        return report;
    }
    struct stat status {};
    if (::fstat(report.descriptor, &status) != 0) {
        report.failure = std::strerror(errno);
    } else if (S_ISREG(status.st_mode)) {
        if (!report.ours) {
            report.ours = true;
            if (::ftruncate(report.descriptor, 0) != 0) {
                report.failure = std::strerror(errno);
            }
        }
    } else if (!S_ISCHR(status.st_mode)) {
        report.failure = notRegularFile;
    }
    // Once it is known to be a file or a device, writes may wait.
    const int statusFlags = ::fcntl(report.descriptor, F_GETFL);
    if (report.failure.empty() &&
        (statusFlags < 0 || ::fcntl(report.descriptor, F_SETFL, statusFlags & ~O_NONBLOCK) != 0)) {
        report.failure = std::strerror(errno);
    }
    if (!report.failure.empty()) {
        ::close(report.descriptor);
        report.descriptor = -1;
    }
    return report;
}

// Removes the report at `path` after a failed write, if the name still leads
// to the file that was written.
void removeReport(const std::string& path, const struct stat& written) {
    struct stat named {};
    if (::lstat(path.c_str(), &named) == 0 && written.st_dev == named.st_dev &&
        written.st_ino == named.st_ino) {
        ::unlink(path.c_str());
    }
}

// Writes the report's content to `path`; the reason when that failed.
std::string writeReport(const std::string& path, std::string_view content) {
    ReportOpening report = openReport(path);
    if (report.descriptor < 0) {
        return report.failure;
    }
    struct stat written {};
    const bool known = ::fstat(report.descriptor, &written) == 0;
    bool complete = writeAll(report.descriptor, content);
    int error = errno;
    if (::close(report.descriptor) != 0 && complete && errno != EINTR) {
        complete = false;
        error = errno;
    }
    if (complete) {
        return {};
    }
    // A file this run created or emptied holds nothing the user had: no
    // partial report is left behind.
    if (report.ours && known) {
        removeReport(path, written);
    }
    return std::strerror(error);
}

} // namespace

void Pharmacy::saveStock() const {
    const std::string path = outOfStockReportPath(localTime(std::time(nullptr)));

    std::string content = "Drug list without units :\n";
    for (const Drug_description& description : held.getCatalogue()) {
        if (description.getLots().empty()) {
            content += description.getName();
            content += '\n';
        }
    }
    const std::string failure = writeReport(path, content);
    if (!failure.empty()) {
        printLine("Out of stock file could not be written: " + path + " (" + failure + ")");
        return;
    }
    printLine("Out of stock file has been set up");
}
