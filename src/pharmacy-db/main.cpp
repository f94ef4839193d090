// pharmacy-db: reports on the database file, which it reads and never writes.
#include "base/kept_until_exit.h"
#include "base/process_setup.h"
#include "commands.h"
#include "store/catalogue.h"

#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    prepareProcess();
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    OutputBuffer out(1);
    static KeptUntilExit<Pharmacy> catalogue;
    const int status = runCommandLine(arguments, out, std::cerr, catalogue.value);
    std::cerr.flush();
    return status;
}
