// check: the audit of the file, and of the ledger beside it.
#include "command_table.h"

#include "ledger_check.h"
#include "report_columns.h"

namespace {

// The audit, with the ledger's check shown the file's lots as they pass.
class CheckVisit : public CatalogueVisitor {
public:
    CheckVisit(std::chrono::year_month_day today, RowConsumer<Finding>& findings,
               CatalogueVisitor& ledgerLots)
        : audit(today, findings), ledgerLots(ledgerLots) {}
    void label(std::string_view text) override { audit.label(text); }
    void description(const DescriptionView& drug) override {
        audit.description(drug);
        ledgerLots.description(drug);
    }
    void lot(const LotView& lot) override {
        audit.lot(lot);
        ledgerLots.lot(lot);
    }
    void descriptionEnded() override { audit.descriptionEnded(); }
    void blockMoving() override { audit.blockMoving(); }
    void trailing(std::uint64_t bytes) { audit.trailing(bytes); }

private:
    Audit audit;
    CatalogueVisitor& ledgerLots; // which keeps no view of the file's block
};

} // namespace

// The one command whose status is the other way round: 0 for a clean file.
// csv and jsonl write each finding as the audit makes it, on a second read
// of the file; the table keeps them, its widths taken from every one. The
// trailing bytes and the ledger's findings come last. The ledger is read
// first, so that the file's lots are compared with it on the audit's read.
int runCheck(const CommandRun& run) {
    if (run.arguments.witnessOption->count() > 0) {
        return runWitness(run);
    }
    LedgerCheck ledger(run.settings.file, run.arguments.ledgerRequiredOption->count() > 0);
    const auto ledgerFindings = [&](RowConsumer<Finding>& findings) {
        for (const LedgerFinding& found : ledger.findings(run.err)) {
            findings.row({found.code, found.drug, found.lot, found.detail});
        }
    };
    if (run.settings.format != OutputFormat::table) {
        const auto rows = streamRows(
            run, findingColumns(),
            [&](RowConsumer<Finding>& findings) {
                return CheckVisit(run.today(), findings, ledger.fileLots());
            },
            [&](CheckVisit& visit, RowConsumer<Finding>& findings) {
                visit.trailing(run.loaded.trailingBytes);
                ledgerFindings(findings);
            });
        return rows ? (*rows > 0 ? 1 : 0) : 2;
    }
    KeptFindings kept;
    CheckVisit visit(run.today(), kept, ledger.fileLots());
    if (!run.visit(visit)) {
        return 2;
    }
    visit.trailing(run.loaded.trailingBytes);
    ledgerFindings(kept);
    return run.write(findingColumns(), kept.findings) > 0 ? 1 : 0;
}

void checkOptions(CLI::App& command, CommandArguments& arguments) {
    arguments.ledgerRequiredOption =
        command.add_flag("--ledger")->description("A missing ledger is a finding (ledger-missing)");
    arguments.witnessOption =
        command.add_flag("--witness")
            ->description("Compares the ledger, and nothing else, with the lines the chain's "
                          "database holds of this branch (ledger-rewritten)")
            ->excludes(arguments.ledgerRequiredOption);
    chainToOption(command, arguments);
    arguments.chainTo.options.back()->needs(arguments.witnessOption);
}
