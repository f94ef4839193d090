// The menu program's entry point: process-wide settings, then the whole run in
// runPharmacy() (menu.cpp), whose result is the exit status.

#include "base/process_setup.h"
#include "console_stream.h"
#include "line_editor.h"
#include "menu.h"

#include <iostream>
#include <malloc.h>

int main() {
    prepareProcess();
    // glibc's fast bins make freeing a large catalogue slow: chunks freed in
    // allocation order coalesce into large ones, and each such free first
    // consolidates every fast bin. Without them, loading and releasing a
    // catalogue of a million lots takes a quarter less processor time.
    mallopt(M_MXFAST, 0);
    // The program reads and writes only through C++ streams; std::cin stays
    // tied to std::cout, so every prompt is shown before input is read.
    std::ios::sync_with_stdio(false);
    // At a terminal the answers are edited through libedit; anywhere else they
    // are read from the descriptor, where a read error is the end of input.
    const LineEditorInstallation lineEditor = installLineEditor();
    if (!lineEditor.active()) {
        installConsoleInput();
    }
    return runPharmacy(CatalogueAtEnd::leftToExit);
}
