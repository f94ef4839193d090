// The commands that write the database file: receive, import drugs and
// arrange, each on the write commands' path (write_path.h).
#include "command_table.h"

#include "arrange.h"
#include "count.h"
#include "import_drugs.h"
#include "program_name.h"
#include "receive.h"

namespace {

// The write commands load the file themselves (see runWrite).
WriteRun writeRunOf(const CommandRun& run, const CLI::Option* dryRun) {
    return {run.settings.file, dryRun->count() > 0, run.settings.format,
            run.settings.byteOrderMark};
}

void csvFileOption(CLI::App& command, CommandArguments& arguments) {
    command.add_option("FILE", arguments.text, "The CSV file, - for standard input")
        ->required()
        ->type_name("");
    addDelimiterOption(command, arguments.delimiter);
}

} // namespace

int runReceiveCommand(const CommandRun& run) {
    const bool allowExpired = run.arguments.allowExpiredOption->count() > 0;
    const ReceiveOptions options{run.arguments.appendOption->count() > 0,
                                 run.arguments.allowSameIdOption->count() > 0,
                                 allowExpired ? std::nullopt : std::optional(run.today())};
    return runReceive(writeRunOf(run, run.arguments.receiveDryRunOption),
                      CsvInput{run.arguments.text, run.arguments.delimiter}, options, run.pharmacy,
                      run.out, run.err);
}

void receiveOptions(CLI::App& command, CommandArguments& arguments) {
    csvFileOption(command, arguments);
    arguments.receiveDryRunOption =
        command.add_flag("--dry-run")
            ->description("Checks and lists the lots in the lot command's columns; writes nothing");
    arguments.appendOption =
        command.add_flag("--append")
            ->description("Each lot after its drug's other lots, not in expiration order");
    arguments.allowSameIdOption =
        command.add_flag("--allow-same-id")
            ->description("A lot id that the drug holds already, or twice");
    arguments.allowExpiredOption =
        command.add_flag("--allow-expired")
            ->description("A lot that has expired by today (--today) too");
}

int runImportDrugsCommand(const CommandRun& run) {
    const ImportOptions options{run.arguments.skipExistingOption->count() > 0,
                                run.arguments.updateOption->count() > 0};
    return runImportDrugs(writeRunOf(run, run.arguments.importDryRunOption),
                          CsvInput{run.arguments.text, run.arguments.delimiter}, options,
                          run.pharmacy, run.out, run.err);
}

void importDrugsOptions(CLI::App& command, CommandArguments& arguments) {
    csvFileOption(command, arguments);
    arguments.importDryRunOption =
        command.add_flag("--dry-run")
            ->description(
                "Checks and lists the descriptions in export drugs' columns; writes nothing");
    arguments.skipExistingOption =
        command.add_flag("--skip-existing")
            ->description("A name already in the catalogue, or met before in the file, left out");
    arguments.updateOption =
        command.add_flag("--update")
            ->description("A name already in the catalogue corrects the fields of its first "
                          "drug, its lots kept; lists, with --dry-run, what each row changes")
            ->excludes(arguments.skipExistingOption);
}

int runArrangeCommand(const CommandRun& run) {
    const CommandArguments& arguments = run.arguments;
    const auto name = arguments.arrangeNameOption->count() > 0
                          ? std::optional(arguments.arrangeName)
                          : std::nullopt;
    return runArrange(writeRunOf(run, arguments.arrangeDryRunOption), name, run.pharmacy, run.out,
                      run.err);
}

void arrangeOptions(CLI::App& command, CommandArguments& arguments) {
    arguments.arrangeNameOption =
        command.add_option("NAME", arguments.arrangeName, "Only the first drug of this name")
            ->type_name("");
    arguments.arrangeDryRunOption =
        command.add_flag("--dry-run")
            ->description("List the lots that would move, and write nothing. Columns: "
                          "drug,lot,old_place,new_place");
}

int runCountCommand(const CommandRun& run) {
    const CommandArguments& arguments = run.arguments;
    const bool given = arguments.countInputOption->count() > 0;
    if (arguments.countSheetOption->count() > 0) {
        return runCountSheet(run.settings.file,
                             given ? std::optional(arguments.countInput) : std::nullopt,
                             run.settings.formatGiven ? run.settings.format : OutputFormat::csv,
                             run.settings.byteOrderMark, run.out, run.err);
    }
    if (!given) {
        run.err << programName << ": count needs FILE, the sheet filled in, or --sheet\n";
        return 2;
    }
    WriteRun write = writeRunOf(run, arguments.countDryRunOption);
    write.menuOpenNotice = "a counter has the file open: save it before counting, or its unsaved "
                           "sales count as made after the count";
    return runCount(write, CsvInput{arguments.countInput, arguments.delimiter}, run.today(),
                    run.pharmacy, run.out, run.err);
}

void countOptions(CLI::App& command, CommandArguments& arguments) {
    arguments.countInputOption =
        command
            .add_option("FILE", arguments.countInput,
                        "The sheet filled in (CSV), - for standard input; with --sheet, NAME: "
                        "only the first drug of this name")
            ->type_name("");
    arguments.countSheetOption = command.add_flag("--sheet")->description(
        "Writes the count sheet of the lots now, and writes nothing to the database file");
    arguments.countDryRunOption =
        command.add_flag("--dry-run")
            ->description("Checks the sheet and lists drug,lot,expected,counted,new,correction; "
                          "writes nothing")
            ->excludes(arguments.countSheetOption);
    addDelimiterOption(command, arguments.delimiter);
}
