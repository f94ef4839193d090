#include "unsaved_changes.h"

#include <csignal>

namespace {

// Read by a signal handler: each is one lock-free flag, written only here.
volatile std::sig_atomic_t catalogueChanged = 0;
volatile std::sig_atomic_t entering = 0;

} // namespace

void noteCatalogueChanged() {
    catalogueChanged = 1;
}

void noteCatalogueSaved() {
    catalogueChanged = 0;
}

bool hasUnsavedChanges() {
    return catalogueChanged != 0 || entering != 0;
}

EntryInProgress::EntryInProgress() {
    entering = 1;
}

EntryInProgress::~EntryInProgress() {
    entering = 0;
}
