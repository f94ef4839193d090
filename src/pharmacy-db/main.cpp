// pharmacy-db: reports on the database file, which it reads and never writes.
#include "base/kept_until_exit.h"
#include "base/process_setup.h"
#include "commands.h"
#include "store/catalogue.h"

#include <iostream>
#include <malloc.h>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    prepareProcess();
    // As in the menu: without glibc's fast bins, releasing a large catalogue
    // does not consolidate them at every free.
    mallopt(M_MXFAST, 0);
    std::ios::sync_with_stdio(false);
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    OutputBuffer out(1);
    static KeptUntilExit<Pharmacy> catalogue;
    const int status = runCommandLine(arguments, out, std::cerr, catalogue.value);
    std::cerr.flush();
    return status;
}
