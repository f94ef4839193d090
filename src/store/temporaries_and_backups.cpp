#include "temporaries_and_backups.h"

#include "base/local_time.h"

#include "system_calls.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <string_view>
#include <sys/file.h>
#include <unistd.h>
#include <utility>

namespace {

SystemCalls& sys() {
    return databaseSystemCalls();
}

// Whether `name` is one that backupName gives `file`'s base name.
bool isBackupName(std::string_view name, std::string_view base) {
    if (!name.starts_with(base) || !name.substr(base.size()).starts_with('.')) {
        return false;
    }
    name.remove_prefix(base.size() + 1);
    const auto digits = [&name](std::size_t count) {
        if (name.size() < count || !std::all_of(name.begin(), name.begin() + count,
                                                [](char c) { return c >= '0' && c <= '9'; })) {
            return false;
        }
        name.remove_prefix(count);
        return true;
    };
    if (!digits(8) || !name.starts_with('-') || (name.remove_prefix(1), !digits(6))) {
        return false;
    }
    if (name.starts_with('-')) {
        name.remove_prefix(1);
        const auto end =
            std::find_if(name.begin(), name.end(), [](char c) { return c < '0' || c > '9'; });
        if (end == name.begin()) {
            return false;
        }
        name.remove_prefix(static_cast<std::size_t>(end - name.begin()));
    }
    return name == ".bak";
}

// The temporary files' names beside `file`: ".tmp", then ".tmp1" to ".tmp99".
std::string temporaryName(const std::string& file, int index) {
    return file + ".tmp" + (index == 0 ? "" : std::to_string(index));
}
constexpr int temporaryNames = 100;

// Removes a temporary file that a run killed outright left: the user's own
// regular file that no live run holds locked. The name is opened without
// following a link, and removed only if it still leads to the file locked.
void reclaimTemporary(const std::string& name) {
    const Descriptor file(
        sys().open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0));
    struct stat opened {};
    if (!file.isOpen() || sys().fstat(file.get(), &opened) != 0 || !S_ISREG(opened.st_mode) ||
        opened.st_uid != ::geteuid() || opened.st_nlink != 1 ||
        sys().flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
        return;
    }
    struct stat named {};
    if (sys().lstat(name.c_str(), &named) == 0 && named.st_dev == opened.st_dev &&
        named.st_ino == opened.st_ino) {
        sys().unlink(name.c_str());
    }
}

} // namespace

std::string directoryOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string backupName(const std::string& file, const std::string& stamp, int attempt) {
    std::string name = file + "." + stamp;
    if (attempt > 0) {
        name += '-';
        name += std::to_string(attempt);
    }
    return name + ".bak";
}

std::string backupStamp() {
    const std::tm local = localTime(std::time(nullptr));
    std::array<char, 32> text{};
    std::strftime(text.data(), text.size(), "%Y%m%d-%H%M%S", &local);
    return text.data();
}

// The folder is read with readdir: std::filesystem's iterator that reports
// errors by code is noexcept, and would end the run on std::bad_alloc.
std::string backupLinkOf(const std::string& file, const struct stat& status) {
    const std::string prefix = file.substr(0, file.rfind('/') + 1);
    const std::string base = file.substr(prefix.size());
    struct CloseFolder {
        void operator()(DIR* folder) const { ::closedir(folder); }
    };
    const std::unique_ptr<DIR, CloseFolder> folder(::opendir(directoryOf(file).c_str()));
    if (!folder) {
        return "";
    }
    while (const dirent* entry = ::readdir(folder.get())) {
        struct stat named {};
        if (isBackupName(entry->d_name, base) &&
            sys().lstat((prefix + entry->d_name).c_str(), &named) == 0 && S_ISREG(named.st_mode) &&
            named.st_dev == status.st_dev && named.st_ino == status.st_ino) {
            return prefix + entry->d_name;
        }
    }
    return "";
}

TemporaryFile::~TemporaryFile() {
    if (!kept && !name.empty()) {
        sys().unlink(name.c_str());
    }
}

TemporaryAttempt createTemporary(const std::string& file) {
    for (int index = 0; index < temporaryNames; ++index) {
        reclaimTemporary(temporaryName(file, index));
    }
    for (int index = 0; index < temporaryNames; ++index) {
        std::string name = temporaryName(file, index);
        // Mode 0600 until it has the previous file's owner, group and mode.
        Descriptor created(
            sys().open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!created.isOpen()) {
            if (errno != EEXIST) {
                return {std::nullopt, errno};
            }
            continue;
        }
        // Until it is locked, another run reclaiming stale temporaries may
        // take the new file for one of them and remove it, and its own save
        // may make a file of that name: the name is this save's only if it
        // still leads to the file locked. Otherwise the name is left alone.
        TemporaryFile made(std::move(name), std::move(created));
        if (sys().flock(made.file.get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno == EWOULDBLOCK) {
                made.keep(); // that run holds it, and removes it
                continue;
            }
            return {std::nullopt, errno};
        }
        struct stat opened {};
        if (sys().fstat(made.file.get(), &opened) != 0) {
            return {std::nullopt, errno};
        }
        struct stat named {};
        if (sys().lstat(made.name.c_str(), &named) != 0) {
            if (errno != ENOENT) {
                return {std::nullopt, errno};
            }
            made.keep(); // nothing left to remove
            continue;
        }
        if (named.st_dev != opened.st_dev || named.st_ino != opened.st_ino) {
            made.keep(); // another run's file now
            continue;
        }
        return {std::move(made)};
    }
    return {std::nullopt, EEXIST};
}

std::string temporaryFailure(int error) {
    if (error == EEXIST) {
        return "every temporary name beside it is taken by another run";
    }
    return std::strerror(error);
}
