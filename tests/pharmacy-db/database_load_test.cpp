// The database file as every command of pharmacy-db reads it. One that
// cannot be read, met by each command run as a user runs it: each says the
// load's own reason in one form, the write commands adding that nothing was
// written, and leaves the folder as it was. A lock file not the program's
// own, said once by every read without the save's lock. And the reports'
// status and messages for files missing or damaged, in the test's process.
#include "command_line_run.h"
#include "file_layout.h"
#include "run_program.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::string lots = "drug,lot,manufacture,expiration,boxes\r\n"
                         "Aspirin,L3,2024/01/01,2027/01/01,5\r\n";
const std::string drugs = "name,form,composition,indications,administration,contraindications,"
                          "laboratory,laboratory_address,authorisation,first_authorisation,"
                          "renewal\r\n"
                          "Paracetamol,tablet,,,,,Lab C,,7,,\r\n";

// A socket bound at `path`: a name that open() refuses (ENXIO) though access() allows it.
void bindSocket(const fs::path& path) {
    const int socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(socket, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string name = path.string();
    ASSERT_LT(name.size(), sizeof address.sun_path);
    name.copy(address.sun_path, name.size());
    ASSERT_EQ(::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(socket);
}

std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

TEST(UnreadableDatabase, EveryCommandSaysTheLoadsReasonInOneForm) {
    const struct {
        const char* label;
        std::function<void(const fs::path&)> make;
        std::string message; // the load's read error and why, as every command says them
        bool unprivileged = false;
    } files[] = {
        {"cut short", [](const fs::path& path) { writeFile(path, "12345"); },
         "Failed to read 8 bytes from input stream! Read 5\n"
         "pharmacy-db: pharmacy.cereal: the database file could not be read"},
        {"a folder in its place", [](const fs::path& path) { fs::create_directory(path); },
         "Failed to read 8 bytes from input stream! Read 0\n"
         "pharmacy-db: pharmacy.cereal: the database file could not be read (not a regular "
         "file)"},
        {"a socket in its place", bindSocket,
         "Failed to read 8 bytes from input stream! Read 0\n"
         "pharmacy-db: pharmacy.cereal: the database file could not be read (No such device or "
         "address)"},
        {"not readable by the user",
         [](const fs::path& path) {
             writeFile(path, "12345");
             fs::permissions(path, fs::perms::none);
         },
         "Failed to read 8 bytes from input stream! Read 0\n"
         "pharmacy-db: pharmacy.cereal: the database file could not be read (Permission denied)",
         true},
    };
    const struct {
        std::vector<std::string> arguments;
        std::string after; // what a command adds to the message
    } commands[] = {
        {{"stock"}, ""},
        {{"check", "--format", "csv"}, ""},
        {{"export", "drugs"}, ""},
        {{"lot", "L1"}, ""},
        {{"receive", "lots.csv", "--dry-run"}, "; nothing was written"},
        {{"receive", "lots.csv"}, "; nothing was written"},
        {{"import", "drugs", "drugs.csv", "--dry-run"}, "; nothing was written"},
        {{"import", "drugs", "drugs.csv"}, "; nothing was written"},
        {{"arrange", "--dry-run"}, "; nothing was written"},
        {{"arrange"}, "; nothing was written"},
    };
    for (const auto& file : files) {
        SCOPED_TRACE(file.label);
        if (file.unprivileged && ::geteuid() == 0 && !unprivilegedRunsPossible()) {
            continue; // permissions do not bind this run
        }
        for (const auto& command : commands) {
            SCOPED_TRACE(testing::PrintToString(command.arguments));
            TemporaryDirectory folder;
            // Open to any user, so that only the database file's own permissions bind.
            fs::permissions(folder.path(), fs::perms::all);
            for (const auto& [name, bytes] : {std::pair("lots.csv", lots), {"drugs.csv", drugs}}) {
                writeFile(folder / name, bytes);
                fs::permissions(folder / name, fs::perms::all);
            }
            file.make(folder / "pharmacy.cereal");
            const std::set<std::string> before = namesIn(folder.path());
            RunOptions options;
            options.unprivileged = file.unprivileged;
            const ProgramRun run =
                runCommand(PHARMACY_DB_PROGRAM, command.arguments, folder.path(), options);
            EXPECT_EQ(run.out, "");
            EXPECT_EQ(run.err, file.message + command.after + "\n");
            EXPECT_EQ(run.exitStatus, 2);
            // The write commands' save takes its lock first: only its lock file may be new.
            std::set<std::string> after = namesIn(folder.path());
            after.erase("pharmacy.cereal.lock");
            EXPECT_EQ(after, before);
        }
    }
}

// A lock file that is not the program's own (here a second name of the
// database file) is not used for a read, and every command that reads
// without the save's lock says so once: the reports, and the dry runs.
TEST(UnreadableDatabase, EveryReadWithoutTheSavesLockSaysOnceThatTheLockFileIsNotUsed) {
    const std::string notice = "pharmacy-db: the lock file pharmacy.cereal.lock is not the "
                               "program's own (it has 2 links); pharmacy.cereal is read without "
                               "it\n";
    const std::string database = layout::encode(layout::twoDrugs());
    const struct {
        std::vector<std::string> arguments;
        std::string out;
        int status;
    } commands[] = {
        {{"stock", "--format", "csv", "--today", "2025/01/01"},
         "drug,lots,boxes,expired_boxes,earliest_expiration,laboratory\r\n"
         "Aspirin,2,8,0,2025/03/01,Lab A\r\n"
         "Ibuprofen,0,0,0,,Lab B\r\n",
         0},
        {{"lot", "L9", "--format", "csv"},
         "drug,lot,manufacture,expiration,boxes,sale_order,laboratory,authorisation\r\n",
         1},
        {{"receive", "lots.csv", "--dry-run", "--format", "csv", "--today", "2025/01/01"},
         "drug,lot,manufacture,expiration,boxes,sale_order,laboratory,authorisation\r\n"
         "Aspirin,L3,2024/01/01,2027/01/01,5,3,Lab A,1234\r\n",
         0},
        {{"import", "drugs", "drugs.csv", "--dry-run", "--format", "csv"},
         "name,form,composition,indications,administration,contraindications,laboratory,"
         "laboratory_address,authorisation,first_authorisation,renewal,lots,boxes\r\n"
         "Paracetamol,tablet,,,,,Lab C,,7,,,0,0\r\n",
         0},
        {{"arrange", "--dry-run", "--format", "csv"},
         "drug,lot,old_place,new_place\r\nAspirin,L2,2,1\r\nAspirin,L1,1,2\r\n",
         0},
    };
    for (const auto& command : commands) {
        SCOPED_TRACE(testing::PrintToString(command.arguments));
        TemporaryDirectory folder;
        writeFile(folder / "lots.csv", lots);
        writeFile(folder / "drugs.csv", drugs);
        writeFile(folder / "pharmacy.cereal", database);
        fs::create_hard_link(folder / "pharmacy.cereal", folder / "pharmacy.cereal.lock");
        const ProgramRun run = runCommand(PHARMACY_DB_PROGRAM, command.arguments, folder.path());
        EXPECT_EQ(run.out, command.out);
        EXPECT_EQ(run.err, notice);
        EXPECT_EQ(run.exitStatus, command.status);
        EXPECT_EQ(readFile(folder / "pharmacy.cereal"), database);
    }
}

using UnreadableInProcess = CommandLineRun;

TEST_F(UnreadableInProcess, AFileThatCannotBeReadEndsWithStatus2) {
    const std::string path = database.string();
    const Outcome missing = run({"--file", (folder / "none.cereal").string(), "stock"}, false);
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.err,
              "pharmacy-db: " + (folder / "none.cereal").string() + ": no such database file\n");

    const std::string whole = layout::encode(layout::twoDrugs());
    const struct {
        std::string bytes;
        std::string readError;
    } cases[] = {
        {"", "Failed to read 8 bytes from input stream! Read 0"},
        {"12345", "Failed to read 8 bytes from input stream! Read 5"},
        {whole.substr(0, whole.size() - 3), "Failed to read 8 bytes from input stream! Read 5"},
    };
    const Outcome folderInItsPlace = run({"--file", folder.path().string(), "stock"}, false);
    EXPECT_EQ(folderInItsPlace.status, 2);
    EXPECT_EQ(folderInItsPlace.err, "Failed to read 8 bytes from input stream! Read 0\n"
                                    "pharmacy-db: " +
                                        folder.path().string() +
                                        ": the database file could not be read (not a regular "
                                        "file)\n");
    for (const auto& c : cases) {
        writeFile(database, c.bytes);
        const Outcome damaged = run({"stock"});
        EXPECT_EQ(damaged.status, 2);
        EXPECT_EQ(damaged.out, "");
        EXPECT_EQ(damaged.err, c.readError + "\npharmacy-db: " + path +
                                   ": the database file could not be read\n");
    }
}

} // namespace
