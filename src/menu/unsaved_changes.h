#pragma once

// Whether the catalogue holds what the database file does not: a change made
// since the start or the last successful save, or a description or lot being
// entered. The line editor's Ctrl-C asks, from its signal handler.

// After an operation changed the catalogue.
void noteCatalogueChanged();
// After a save that put the catalogue in the file.
void noteCatalogueSaved();
// Safe in a signal handler.
bool hasUnsavedChanges();

// A description or lot being entered, for as long as the object lives.
class EntryInProgress {
public:
    EntryInProgress();
    EntryInProgress(const EntryInProgress&) = delete;
    EntryInProgress& operator=(const EntryInProgress&) = delete;
    ~EntryInProgress();
};
