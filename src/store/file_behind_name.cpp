#include "store/file_behind_name.h"

#include "system_calls.h"

#include <array>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string folderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace

std::string fileBehindName(const std::string& path) {
    SystemCalls& sys = databaseSystemCalls();
    std::string current = path;
    bool followed = false;
    // As many links as the kernel itself follows in one name.
    for (int hop = 0; hop < 40; ++hop) {
        struct stat status {};
        if (sys.lstat(current.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) {
            break;
        }
        std::array<char, 4096> target{};
        const ssize_t length = ::readlink(current.c_str(), target.data(), target.size() - 1);
        if (length <= 0) {
            return path;
        }
        const std::string link(target.data(), static_cast<std::size_t>(length));
        const auto slash = current.rfind('/');
        current = link.starts_with('/') || slash == std::string::npos
                      ? link
                      : current.substr(0, slash + 1) + link;
        followed = true;
    }
    if (!followed) {
        return path;
    }
    // A link to a file not made yet leads there too: the first save makes
    // the file through the link, and every later one finds it there.
    struct stat status {};
    const bool found = sys.stat(current.c_str(), &status) == 0;
    const bool notYetMade = !found && errno == ENOENT;
    if ((found && !S_ISREG(status.st_mode)) || (!found && !notYetMade) ||
        sys.mayWrite(folderOf(current).c_str()) != 0) {
        return path;
    }
    return current;
}
