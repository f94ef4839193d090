#include "page_file.h"

#include "base/write_all.h"
#include "program_name.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <ostream>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

bool refused(const std::string& path, std::string_view reason, std::ostream& err) {
    err << programName << ": " << path << " could not be written (" << reason
        << "); nothing was written\n";
    return false;
}

bool refused(const std::string& path, int error, std::ostream& err) {
    return refused(path, std::strerror(error), err);
}

// The folder of `path`, and its last name.
std::pair<std::string, std::string> splitPath(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return {"", path};
    }
    return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

// The mode a new file takes: 0666 less the umask, which is only read by
// setting it.
mode_t newFileMode() {
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return 0666 & ~mask;
}

} // namespace

std::optional<PageFile> PageFile::open(const std::string& path, std::ostream& err) {
    // A link is followed: the page goes where it points, and the link stays.
    std::string target = path;
    struct stat status {};
    const bool exists = ::lstat(path.c_str(), &status) == 0;
    if (exists && S_ISLNK(status.st_mode)) {
        const std::unique_ptr<char, decltype(&std::free)> resolved(
            ::realpath(path.c_str(), nullptr), &std::free);
        if (resolved == nullptr || ::stat(resolved.get(), &status) != 0) {
            refused(path, errno, err);
            return std::nullopt;
        }
        target = resolved.get();
    }
    if (exists && S_ISDIR(status.st_mode)) {
        refused(path, EISDIR, err);
        return std::nullopt;
    }
    // A device, a FIFO or a socket would be replaced by a plain file: refused.
    if (exists && !S_ISREG(status.st_mode)) {
        refused(path, "not a regular file", err);
        return std::nullopt;
    }
    // Hidden, and named after the page, so that one left by a run killed
    // outright says what it was.
    const auto [folder, name] = splitPath(target);
    std::string pattern = folder + "." + name + ".XXXXXX";
    std::vector<char> made(pattern.begin(), pattern.end());
    made.push_back('\0');
    const int descriptor = ::mkostemp(made.data(), O_CLOEXEC);
    if (descriptor < 0) {
        refused(path, errno, err);
        return std::nullopt;
    }
    PageFile file(path, target, made.data(), descriptor);
    // A page written again keeps the mode its file had.
    if (::fchmod(descriptor, exists ? status.st_mode & 07777 : newFileMode()) != 0) {
        refused(path, errno, err);
        return std::nullopt;
    }
    return file;
}

PageFile::PageFile(PageFile&& other) noexcept
    : path(std::move(other.path)), target(std::move(other.target)),
      temporary(std::move(other.temporary)), descriptor(std::exchange(other.descriptor, -1)) {
    other.temporary.clear();
}

PageFile::~PageFile() {
    removeTemporary();
}

void PageFile::removeTemporary() {
    if (descriptor >= 0) {
        ::close(descriptor);
        descriptor = -1;
    }
    if (!temporary.empty()) {
        ::unlink(temporary.c_str());
        temporary.clear();
    }
}

bool PageFile::put(std::string_view bytes, std::ostream& err) {
    if (!writeAll(descriptor, bytes) || ::fsync(descriptor) != 0) {
        const int error = errno;
        removeTemporary();
        return refused(path, error, err);
    }
    const int closed = ::close(std::exchange(descriptor, -1));
    if (closed != 0 || std::rename(temporary.c_str(), target.c_str()) != 0) {
        const int error = errno;
        removeTemporary();
        return refused(path, error, err);
    }
    temporary.clear();
    return true;
}
