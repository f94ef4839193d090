// pharmacy-db: reports on the database file, which it reads and never writes.
#include "db_command_line.h"

#include <iostream>
#include <malloc.h>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    // As in the menu: without glibc's fast bins, releasing a large catalogue
    // does not consolidate them at every free.
    mallopt(M_MXFAST, 0);
    std::ios::sync_with_stdio(false);
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    OutputBuffer out(1);
    const int status = runPharmacyDb(arguments, out, std::cerr);
    std::cerr.flush();
    return status;
}
