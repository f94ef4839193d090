#pragma once

// What becomes of the catalogue after choice 10 or 11: released, as a run
// inside a longer process needs, or left to the end of the process, which
// takes its memory back at once.
enum class CatalogueAtEnd { released, leftToExit };

// The whole run of the program: the start-up question, the optional load of
// the database file, and the menu loop. Returns the exit status: 0 after
// choice 10 or 11, 1 when an error ended the run (its message is then one line
// on standard error).
int runPharmacy(CatalogueAtEnd atEnd = CatalogueAtEnd::released);
