#include "page_file.h"

#include "base/write_all.h"
#include "program_name.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <ostream>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

bool refused(const std::string& path, int error, std::ostream& err) {
    err << programName << ": " << path << " could not be written (" << std::strerror(error)
        << "); nothing was written\n";
    return false;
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
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
        refused(path, EISDIR, err);
        return std::nullopt;
    }
    // Hidden, and named after the page, so that one left by a run killed
    // outright says what it was.
    const auto [folder, name] = splitPath(path);
    std::string pattern = folder + "." + name + ".XXXXXX";
    std::vector<char> made(pattern.begin(), pattern.end());
    made.push_back('\0');
    const int descriptor = ::mkostemp(made.data(), O_CLOEXEC);
    if (descriptor < 0) {
        refused(path, errno, err);
        return std::nullopt;
    }
    PageFile file(path, made.data(), descriptor);
    if (::fchmod(descriptor, newFileMode()) != 0) {
        refused(path, errno, err);
        return std::nullopt;
    }
    return file;
}

PageFile::PageFile(PageFile&& other) noexcept
    : path(std::move(other.path)), temporary(std::move(other.temporary)),
      descriptor(std::exchange(other.descriptor, -1)) {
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
    if (closed != 0 || std::rename(temporary.c_str(), path.c_str()) != 0) {
        const int error = errno;
        removeTemporary();
        return refused(path, error, err);
    }
    temporary.clear();
    return true;
}
