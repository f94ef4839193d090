#pragma once

// The pharmacy-db command line: the common options, and one run of the
// command given, as the one table of the commands (command_table.h) has it.

#include "output.h"

class Catalogue;

#include <ostream>
#include <string>
#include <vector>

// Runs pharmacy-db with `arguments` (the program's name left out): data to
// `out`, messages to `err`. Returns the exit status: 0 when something was
// listed (check: the file is clean), 1 when nothing matched (check: there are
// findings), 2 on a usage error, a database file that cannot be read, or
// whatever else stops the command (the memory running out), told in one line.
int runCommandLine(const std::vector<std::string>& arguments, OutputBuffer& out, std::ostream& err);
// The same, loading the catalogue into `pharmacy` (empty), which the caller
// may keep past the run.
int runCommandLine(const std::vector<std::string>& arguments, OutputBuffer& out, std::ostream& err,
                   Catalogue& pharmacy);
