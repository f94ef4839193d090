// The file that a database file's name finally leads to, beside which its
// lock file and ledger stand: every name of one file finds the same ones.
#include "store/file_behind_name.h"

#include "run_program.h"
#include "store/ledger_file.h"
#include "store/save_lock.h"
#include "system_calls.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>

namespace fs = std::filesystem;

namespace {

TEST(FileBehindName, SymbolicLinksLeadToTheFileAnythingElseStaysAsGiven) {
    TemporaryDirectory work;
    fs::create_directory(work / "shop");
    fs::create_directory(work / "elsewhere");
    writeFile(work / "shop" / "pharmacy.cereal", "x");
    const std::string file = (work / "shop" / "pharmacy.cereal").string();
    const struct {
        const char* name;
        std::function<void()> plant;
        std::string given;
        std::string behind;
    } cases[] = {
        {"the file itself", [] {}, file, file},
        {"a name that is not there", [] {}, (work / "none.cereal").string(),
         (work / "none.cereal").string()},
        {"a link beside it",
         [&] { fs::create_symlink("pharmacy.cereal", work / "shop" / "link.cereal"); },
         (work / "shop" / "link.cereal").string(), (work / "shop" / "pharmacy.cereal").string()},
        {"a link in another folder, relative",
         [&] { fs::create_symlink("../shop/pharmacy.cereal", work / "elsewhere" / "a.cereal"); },
         (work / "elsewhere" / "a.cereal").string(),
         (work / "elsewhere" / "../shop/pharmacy.cereal").string()},
        {"a link to a link",
         [&] { fs::create_symlink(work / "elsewhere" / "a.cereal", work / "b.cereal"); },
         (work / "b.cereal").string(), (work / "elsewhere" / "../shop/pharmacy.cereal").string()},
        {"a link to a file not made yet",
         [&] { fs::create_symlink("shop/new.cereal", work / "dangling.cereal"); },
         (work / "dangling.cereal").string(), (work / "shop/new.cereal").string()},
        {"a link into a folder that is not there",
         [&] { fs::create_symlink("gone/new.cereal", work / "nowhere.cereal"); },
         (work / "nowhere.cereal").string(), (work / "nowhere.cereal").string()},
        {"a link to a device", [&] { fs::create_symlink("/dev/null", work / "device.cereal"); },
         (work / "device.cereal").string(), (work / "device.cereal").string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.plant();
        EXPECT_EQ(fileBehindName(c.given), c.behind);
    }
    // Beside the file the lock file and the ledger stand, whatever the name.
    EXPECT_EQ(lockFileName((work / "b.cereal").string()),
              (work / "elsewhere" / "../shop/pharmacy.cereal.lock").string());
    EXPECT_EQ(ledgerFileName((work / "b.cereal").string()),
              (work / "elsewhere" / "../shop/pharmacy.ledger").string());
    // A folder that takes no new file keeps them beside the name as given.
    databaseSystemCalls().mayWrite = [](const char*) {
        errno = EROFS;
        return -1;
    };
    EXPECT_EQ(fileBehindName((work / "shop" / "link.cereal").string()),
              (work / "shop" / "link.cereal").string());
    databaseSystemCalls() = realSystemCalls();
}

} // namespace
