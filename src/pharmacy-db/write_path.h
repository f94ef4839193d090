#pragma once

// The one path of the write commands (receive, import drugs, arrange): a dry
// run loads the database file and writes nothing; otherwise the change is
// made to the file as it is loaded under the save's lock, and saved through
// the menu's own save. A menu run that has the file open merges onto what
// this writes.

#include "output.h"

#include <functional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class Catalogue;
struct AddedLot;

// How the refusal of bytes after the catalogue names the database file: as
// the prefix that receive and import drugs give every message ("FILE: 3
// bytes after the catalogue..."), or as the subject, as arrange has it
// ("FILE has 3 bytes after the catalogue...").
enum class FileNamed { asPrefix, asSubject };

// One run of a write command: the database file, and how a dry run lists
// what it would do.
struct WriteRun {
    std::string databasePath;
    bool dryRun = false;
    OutputFormat format = OutputFormat::table;
    bool byteOrderMark = false;
    // Whether a missing file is an empty catalogue (import drugs starts one).
    bool missingIsEmpty = false;
    FileNamed trailingBytesNamed = FileNamed::asPrefix;
    // A line told on standard error when a menu run has the file open; none when empty.
    std::string_view menuOpenNotice = {};
};

// A write command's change of the loaded catalogue: returns 0 for the save
// to go ahead (a dry run: it listed what it would write), or the status to
// end with, nothing written. It may leave lots in its last argument for the
// save to add as it writes the file (see writeCatalogue).
using WriteChange = std::function<int(Catalogue&, std::vector<AddedLot>&)>;

// A dry run's listing of what it would write, in `columns`.
template <class Row>
void listDryRun(const WriteRun& run, std::span<const Column<Row>> columns,
                std::span<const Row> rows, OutputBuffer& out, std::ostream& err) {
    reportReplacedTexts(writeRows<Row>(out, run.format, run.byteOrderMark, columns, rows), err);
}

// Loads the file into `pharmacy` (empty) and applies `change`, then saves
// unless the run is dry. A file that cannot be read, is missing (unless it
// may be), or holds bytes after the catalogue (which a save would drop) is
// refused with status 2, told on `err` with the save's own lines. Returns
// the exit status.
int runWrite(const WriteRun& run, Catalogue& pharmacy, const WriteChange& change,
             std::ostream& err);
