#pragma once

// What the tests of the database file's load, its save, the files the save
// makes beside it and the file as a run knows it share: a folder for the file,
// the store's messages, and the lines a failed save says.
#include "store/catalogue.h"
#include "store/codec.h"
#include "store/database_file.h"

#include "catalogue_layout.h"
#include "console_capture.h"
#include "file_layout.h"
#include "run_program.h"
#include "save_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool underAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool underAddressSanitizer = true;
#else
inline constexpr bool underAddressSanitizer = false;
#endif
#else
inline constexpr bool underAddressSanitizer = false;
#endif

inline const std::string failedFirstWrite = "Failed to write 8 bytes to output stream! Wrote 0\n";

inline std::string notSaved(const std::string& reason,
                            const std::string& fate = "the previous file is unchanged") {
    return "pharmacy.cereal was not saved (" + reason + "); " + fate + "\n";
}

inline std::string backupNotice(const std::string& name) {
    return "The previous pharmacy.cereal is kept as " + name + "\n";
}

// Root that may give files to other users and make device nodes (not root
// of a user namespace such as `unshare -U -r` makes).
inline bool fullRoot() {
    return ::geteuid() == 0 && unprivilegedRunsPossible();
}

class DatabaseFileTest : public ::testing::Test {
protected:
    // The store prints nothing: what it has to say it returns.
    void TearDown() override { EXPECT_EQ(console.output(), ""); }
    ConsoleCapture console;
    TemporaryDirectory folder;
    std::filesystem::path database() const { return folder / "pharmacy.cereal"; }
    std::set<std::string> folderEntries() const { return entriesOf(folder.path()); }

    // Saves through a DatabaseFile that has seen no version of the file.
    bool save(Catalogue& pharmacy, const std::filesystem::path& path) {
        DatabaseFile file(path.string(), "pharmacy", messages);
        return file.save(pharmacy);
    }
    std::ostringstream messages;
};

inline Catalogue& loaded(Catalogue& pharmacy, const layout::Catalogue& catalogue) {
    readCatalogue(pharmacy, layout::encode(catalogue));
    return pharmacy;
}

// A catalogue of about 1.2 MiB, so that the save hands its bytes over in more
// than one block; under AddressSanitizer a small one, as its runs of a save
// for every allocation would last minutes.
inline layout::Catalogue outOfMemoryCatalogue(char fill) {
    const std::size_t nameSize = underAddressSanitizer ? 16 : 400 * 1024;
    layout::Catalogue catalogue;
    for (int i = 0; i < 3; ++i) {
        layout::Description description;
        description.name = std::string(nameSize, fill) + std::to_string(i);
        description.lots = {{description.name, "L" + std::to_string(i), "m", "e", i}};
        catalogue.drugs.push_back(description);
    }
    return catalogue;
}
