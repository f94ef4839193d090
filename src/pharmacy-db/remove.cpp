#include "remove.h"

#include "command_table.h"
#include "program_name.h"
#include "report_columns.h"
#include "suggestions.h"
#include "text.h"

#include <numeric>

std::string removalDetail(const RemovalRequest& request) {
    // An empty note adds nothing to the reason.
    return request.note && !request.note->empty() ? request.reason + ": " + *request.note
                                                  : request.reason;
}

std::optional<LotsToRemove> lotsToRemove(const Catalogue& pharmacy, const RemovalRequest& request) {
    const std::vector<Drug_description>& catalogue = pharmacy.getCatalogue();
    std::size_t first = 0;
    std::size_t end = catalogue.size();
    if (request.drug) {
        const Drug_description* named = pharmacy.findDescription(*request.drug);
        if (named == nullptr) {
            return std::nullopt;
        }
        first = static_cast<std::size_t>(named - catalogue.data());
        end = first + 1;
    }
    LotsToRemove found;
    for (std::size_t index = first; index < end; ++index) {
        const Drug_description& drug = catalogue[index];
        const std::vector<Drug>& lots = drug.getLots();
        const std::size_t before = found.rows.size();
        for (std::size_t place = 0; place < lots.size(); ++place) {
            const Drug& lot = lots[place];
            if (lot.getId() == request.lotId) {
                found.rows.push_back({drug.getName(), lot.getId(), lot.getManufactureDate(),
                                      lot.getExpirationDate(), lot.getLotSize(),
                                      static_cast<std::int64_t>(place) + 1,
                                      drug.getLaboratory().name, drug.getAutorisationNumber()});
            }
        }
        if (found.rows.size() > before) {
            found.descriptions.push_back(index);
        }
    }
    return found;
}

std::string removalSummary(const RemovalRequest& request, const std::vector<LotRow>& rows) {
    const std::int64_t boxes =
        std::transform_reduce(rows.begin(), rows.end(), std::int64_t{0}, std::plus{},
                              [](const LotRow& row) { return std::int64_t{row.boxes}; });
    return "Removed " + std::to_string(rows.size()) + (rows.size() == 1 ? " lot" : " lots") + " (" +
           std::to_string(boxes) + (boxes == 1 || boxes == -1 ? " box" : " boxes") + ") of " +
           request.lotId + ": " + request.reason;
}

int runRemove(const WriteRun& run, const RemovalRequest& request, Catalogue& pharmacy,
              OutputBuffer& out, std::ostream& err) {
    if (request.note && holdsControlCharacter(*request.note)) {
        err << programName << ": the note holds a control character\n";
        return 2;
    }
    // First a look, whatever is asked, as arrange does: it lists the lots for
    // --dry-run, and a file without such a lot is neither rewritten nor
    // given a lock file.
    // The lots asked for in `loaded`; none, and said so, where no drug has
    // the name given.
    const auto lotsIn = [&](const Catalogue& loaded) {
        std::optional<LotsToRemove> lots = lotsToRemove(loaded, request);
        if (!lots) {
            err << programName << ": no drug named " << *request.drug << '\n';
            tellSuggestions(*request.drug, loaded, err);
        }
        return lots;
    };
    WriteRun remove = run;
    remove.trailingBytesNamed = FileNamed::asSubject; // as arrange, which has no CSV to name
    WriteRun look = remove;
    look.dryRun = true;
    const int looked = runWrite(
        look, pharmacy,
        [&](Catalogue& loaded, std::vector<AddedLot>&) {
            const std::optional<LotsToRemove> lots = lotsIn(loaded);
            if (!lots) {
                return 1;
            }
            if (run.dryRun) {
                listDryRun<LotRow>(run, lotColumns(), lots->rows, out, err);
            }
            return lots->rows.empty() ? 1 : 0;
        },
        err);
    if (looked != 0 || run.dryRun) {
        return looked;
    }
    // The save removes them again from the file as it is loaded under its lock.
    const std::string detail = removalDetail(request);
    std::string summary;
    Catalogue written;
    const int status = runWrite(
        remove, written,
        [&](Catalogue& loaded, std::vector<AddedLot>&) {
            const std::optional<LotsToRemove> lots = lotsIn(loaded);
            if (!lots) {
                return 1;
            }
            if (lots->rows.empty()) {
                return 1;
            }
            // Each lot one remove-lot entry of the save's ledger, with the detail.
            for (const std::size_t index : lots->descriptions) {
                loaded.removeLotsAt(index, request.lotId, detail);
            }
            summary = removalSummary(request, lots->rows);
            return 0;
        },
        err);
    if (status == 0) {
        err << summary << '\n';
    }
    return status;
}

int runRemoveCommand(const CommandRun& run) {
    const CommandArguments& arguments = run.arguments;
    const RemovalRequest request{arguments.text, arguments.removeReason,
                                 arguments.removeDrug.given(), arguments.removeNote.given()};
    return runRemove({run.settings.file, arguments.removeDryRunOption->count() > 0,
                      run.settings.format, run.settings.byteOrderMark},
                     request, run.pharmacy, run.out, run.err);
}

void removeOptions(CLI::App& command, CommandArguments& arguments) {
    command
        .add_option("ID", arguments.text, "The lot id, exactly (after -- when it begins with -)")
        ->required()
        ->type_name("");
    command.add_option("--reason", arguments.removeReason, "Why the lots go, kept in the ledger")
        ->required()
        ->type_name("REASON")
        ->check(
            CLI::IsMember(std::vector<std::string>(removalReasons.begin(), removalReasons.end())));
    arguments.removeDrug.option = command
                                      .add_option("--drug", arguments.removeDrug.value,
                                                  "Only the lots of the first drug of this name")
                                      ->type_name("NAME");
    arguments.removeNote.option =
        command
            .add_option("--note", arguments.removeNote.value, "Added to the reason in the ledger")
            ->type_name("TEXT");
    arguments.removeDryRunOption =
        command.add_flag("--dry-run")
            ->description("Lists the lots in the lot command's columns; writes nothing");
}
