#pragma once

// A page put in its file whole or not at all: its bytes go to a temporary
// beside the file, which takes the file's name once written and synced.
// Whatever fails, the file holds its earlier bytes or the new ones.

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

class PageFile {
public:
    // Makes the temporary beside `path` (beside the file it links to, for a
    // link), before anything is read for the page; none, with the reason
    // told on `err`, where no file can go there, or where `path` is a
    // folder or another file than a plain one (a device, a FIFO).
    static std::optional<PageFile> open(const std::string& path, std::ostream& err);
    PageFile(PageFile&& other) noexcept;
    PageFile& operator=(PageFile&&) = delete;
    PageFile(const PageFile&) = delete;
    PageFile& operator=(const PageFile&) = delete;
    // Removes the temporary where the page was not put in place.
    ~PageFile();

    // Writes `bytes`, syncs them and renames the temporary to the page's
    // name; false, with the reason told on `err` and the temporary removed,
    // where any step fails.
    bool put(std::string_view bytes, std::ostream& err);

private:
    PageFile(std::string path, std::string target, std::string temporary, int descriptor)
        : path(std::move(path)), target(std::move(target)), temporary(std::move(temporary)),
          descriptor(descriptor) {}
    void removeTemporary();

    std::string path;   // as the command was given it, for its messages
    std::string target; // the file renamed to: the path, or where its link points
    std::string temporary;
    int descriptor = -1;
};
