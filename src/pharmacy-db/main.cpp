// pharmacy-db: reports on the database file, and the CSV it receives into it.
#include "base/kept_until_exit.h"
#include "base/process_setup.h"
#include "commands.h"
#include "program_name.h"
#include "store/catalogue.h"

#include <fcntl.h>
#include <iostream>
#include <string>
#include <unistd.h>
#include <vector>

int main(int argc, char** argv) {
    // Seen before the set-up below puts /dev/null there: a report that goes
    // nowhere is no success.
    const bool outputClosed = ::fcntl(STDOUT_FILENO, F_GETFD) < 0;
    prepareProcess();
    if (outputClosed) {
        std::cerr << programName << ": standard output is closed\n";
        std::cerr.flush();
        return 2;
    }
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    OutputBuffer out(1);
    static KeptUntilExit<Catalogue> catalogue;
    const int status = runCommandLine(arguments, out, std::cerr, catalogue.value);
    std::cerr.flush();
    return status;
}
