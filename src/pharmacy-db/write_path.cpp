#include "write_path.h"

#include "database_load.h"
#include "program_name.h"
#include "store/catalogue.h"
#include "store/codec.h"
#include "store/database_file.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace {

constexpr std::string_view nothingWritten = "; nothing was written";

void refuseTrailingBytes(const WriteRun& run, std::uint64_t bytes, std::ostream& err) {
    err << programName << ": " << run.databasePath
        << (run.trailingBytesNamed == FileNamed::asSubject ? " has " : ": ") << bytes
        << (bytes == 1 ? " byte" : " bytes") << " after the catalogue, which a save would drop"
        << nothingWritten << '\n';
}

// A write command's exit status for what became of its save.
int exitStatusOf(const WriteResult& save) {
    switch (save.outcome) {
    case WriteOutcome::saved:
        return 0;
    case WriteOutcome::refused:
        return save.refusal;
    case WriteOutcome::notSaved:
        break;
    }
    return 2;
}

} // namespace

int runWrite(const WriteRun& run, Catalogue& pharmacy, const WriteChange& change,
             std::ostream& err) {
    const std::string& path = run.databasePath;
    const auto checked = [&](Catalogue& loadedCatalogue, const LoadResult& loaded,
                             std::vector<AddedLot>& added) {
        if (!usableLoad(path, loaded, run.missingIsEmpty, err)) {
            return 2;
        }
        if (loaded.trailingBytes > 0) {
            refuseTrailingBytes(run, loaded.trailingBytes, err);
            return 2;
        }
        return change(loadedCatalogue, added);
    };
    if (run.dryRun) {
        const std::optional<LoadResult> loaded =
            whileLoading(path, nothingWritten, err, [&] { return loadDatabase(pharmacy, path); });
        std::vector<AddedLot> unsaved;
        return loaded ? checked(pharmacy, *loaded, unsaved) : 2;
    }
    // The save loads the file under its lock.
    const auto decided = [&](Catalogue& loadedCatalogue, const LoadResult& loaded,
                             std::vector<AddedLot>& added) {
        if (loaded.menuRunOpen && !run.menuOpenNotice.empty()) {
            err << run.menuOpenNotice << '\n';
        }
        const int status = checked(loadedCatalogue, loaded, added);
        return status == 0 ? WriteDecision::goAhead() : WriteDecision::refuse(status);
    };
    return whileLoading(path, nothingWritten, err,
                        [&] {
                            return exitStatusOf(
                                saveFromWriteCommand(path, programName, pharmacy, decided, err));
                        })
        .value_or(2);
}
