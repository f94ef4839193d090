// The menu program's entry point: process-wide settings, then the whole run in
// runPharmacy() (menu.cpp), whose result is the exit status.

#include "base/process_setup.h"
#include "console_stream.h"
#include "line_editor.h"
#include "menu.h"

int main() {
    prepareProcess();
    // At a terminal the answers are edited through libedit; anywhere else they
    // are read from the descriptor, where a read error is the end of input.
    const LineEditorInstallation lineEditor = installLineEditor();
    if (!lineEditor.active()) {
        installConsoleInput();
    }
    return runPharmacy(CatalogueAtEnd::leftToExit);
}
