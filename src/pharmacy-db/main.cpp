// pharmacy-db: reports on the database file, which it reads and never writes.
#include "base/process_setup.h"
#include "commands.h"
#include "store/catalogue.h"

#include <iostream>
#include <malloc.h>
#include <string>
#include <vector>

namespace {

// Storage whose destructor never runs: the catalogue stays reachable until
// the process ends and the kernel takes its memory back at once, instead of
// a free for every text of a million lots.
template <class T> union KeptToExit {
    KeptToExit() : value() {}
    ~KeptToExit() {}
    KeptToExit(const KeptToExit&) = delete;
    KeptToExit& operator=(const KeptToExit&) = delete;
    T value;
};

} // namespace

int main(int argc, char** argv) {
    prepareProcess();
    // As in the menu: without glibc's fast bins, releasing a large catalogue
    // does not consolidate them at every free.
    mallopt(M_MXFAST, 0);
    std::ios::sync_with_stdio(false);
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    OutputBuffer out(1);
    static KeptToExit<Pharmacy> catalogue;
    const int status = runCommandLine(arguments, out, std::cerr, catalogue.value);
    std::cerr.flush();
    return status;
}
