#pragma once

// pharmacy-db's command line run in the test's process: a folder with a
// database file of the shared two-drug catalogue, and both output streams
// and the status of a run.

#include "commands.h"
#include "file_layout.h"
#include "run_program.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

struct Outcome {
    std::string out;
    std::string err;
    int status;
};

class CommandLineRun : public testing::Test {
protected:
    CommandLineRun() { writeFile(database, layout::encode(layout::twoDrugs())); }

    Outcome run(std::vector<std::string> arguments, bool withFile = true) {
        if (withFile) {
            arguments.insert(arguments.begin(), {"--file", database.string()});
        }
        std::string out;
        std::ostringstream err;
        OutputBuffer buffer(out);
        const int status = runCommandLine(arguments, buffer, err);
        return {out, err.str(), status};
    }

    TemporaryDirectory folder;
    const std::filesystem::path database = folder / "pharmacy.cereal";
};
