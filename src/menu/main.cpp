// The menu program's entry point: process-wide settings, --help and
// --version, then the whole run in runPharmacy() (menu.cpp), whose result is
// the exit status.

#include "arguments.h"
#include "base/process_setup.h"
#include "console_stream.h"
#include "line_editor.h"
#include "menu.h"

#include <csignal>
#include <cstddef>
#include <span>

int main(int argc, char** argv) {
    prepareProcess();
    // A reader that went away is a write error, told as any other.
    std::signal(SIGPIPE, SIG_IGN);
    const std::span<const char* const> line(argv, static_cast<std::size_t>(argc));
    if (const auto ended = handleArguments(line.subspan(line.empty() ? 0 : 1))) {
        return *ended;
    }
    // At a terminal the answers are edited through libedit; anywhere else they
    // are read from the descriptor, where a read error is the end of input.
    const LineEditorInstallation lineEditor = installLineEditor();
    if (!lineEditor.active()) {
        installConsoleInput();
    }
    return runPharmacy(CatalogueAtEnd::leftToExit);
}
