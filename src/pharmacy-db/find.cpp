#include "find.h"

#include "command_table.h"

#include "base/background_task.h"
#include "held_texts.h"
#include "program_name.h"
#include "reports.h"
#include "store/folding.h"

#include <array>
#include <optional>

void FindSearch::description(const DescriptionView& view) {
    const std::optional<MatchedField> matched = matcher.match(view);
    wanted = matched.has_value();
    if (!wanted) {
        return;
    }
    drug.assign(view.name);
    form.assign(view.form);
    laboratory.assign(view.laboratoryName);
    earliest.clear();
    row = {};
    row.matched = *matched;
}

void FindSearch::lot(const LotView& lot) {
    if (!wanted) {
        return;
    }
    ++row.lots;
    row.boxes += lot.lotSize;
    if (expired(lot.expirationDate)) {
        row.expiredBoxes += lot.lotSize;
    }
    if (expiresEarlier(lot.expirationDate, earliest)) {
        earliest.assign(lot.expirationDate);
    }
}

void FindSearch::descriptionEnded() {
    if (!wanted) {
        return;
    }
    row.drug = drug;
    row.form = form;
    row.laboratory = laboratory;
    row.earliestExpiration = earliest;
    (row.matched == MatchedField::name ? byName : byOthers).row(row);
    wanted = false;
}

std::span<const Column<FoundRow>> foundColumns() {
    using R = FoundRow;
    static constexpr std::array<Column<R>, 8> columns{{
        {"drug", [](const R& r) -> Cell { return r.drug; }},
        {"form", [](const R& r) -> Cell { return r.form; }},
        {"lots", [](const R& r) -> Cell { return r.lots; }},
        {"boxes", [](const R& r) -> Cell { return r.boxes; }},
        {"expired_boxes", [](const R& r) -> Cell { return r.expiredBoxes; }},
        {"earliest_expiration", [](const R& r) -> Cell { return r.earliestExpiration; }},
        {"laboratory", [](const R& r) -> Cell { return r.laboratory; }},
        {"matched", [](const R& r) -> Cell { return matchedFieldName(r.matched); }},
    }};
    return columns;
}

namespace {

std::string joinedWords(const std::vector<std::string>& texts) {
    std::string joined;
    for (const std::string& text : texts) {
        joined += text;
        joined += ' ';
    }
    return joined;
}

// The rows kept with their texts, for the table, whose widths need them all.
class KeptRows : public RowConsumer<FoundRow> {
public:
    void row(const FoundRow& found) override {
        FoundRow& kept = rows.emplace_back(found);
        kept.drug = texts.keep(found.drug);
        kept.form = texts.keep(found.form);
        kept.laboratory = texts.keep(found.laboratory);
        kept.earliestExpiration = texts.keep(found.earliestExpiration);
    }
    std::vector<FoundRow> rows;

private:
    TextArena texts;
};

int findTable(const CommandRun& run, std::string_view query) {
    KeptRows byName;
    KeptRows byOthers;
    FindSearch search(query, run.today(), byName, byOthers);
    if (!run.visit(search)) {
        return 2;
    }
    byName.rows.insert(byName.rows.end(), byOthers.rows.begin(), byOthers.rows.end());
    return listed(run.write(foundColumns(), byName.rows));
}

// CSV and JSON Lines rows stand alone: each group is written as it is found,
// into memory, and both go out once the file has been read whole, so that a
// file that cannot be read writes nothing. Only the bytes are kept, not the
// rows and their texts.
int findLines(const CommandRun& run, std::string_view query) {
    const Settings& settings = run.settings;
    std::vector<std::string> namedBytes;
    std::vector<std::string> otherBytes;
    std::size_t rows = 0;
    std::uint64_t replaced = 0;
    {
        OutputBuffer named(namedBytes);
        OutputBuffer others(otherBytes);
        RowWriter namedWriter(named, settings.format, settings.byteOrderMark, foundColumns());
        RowWriter otherWriter(others, settings.format, false, foundColumns());
        namedWriter.writeHeader();
        RowSink<FoundRow> byName(namedWriter, foundColumns(), false);
        RowSink<FoundRow> byOthers(otherWriter, foundColumns(), false);
        FindSearch search(query, run.today(), byName, byOthers);
        if (!run.visit(search)) {
            return 2;
        }
        rows = byName.rows() + byOthers.rows();
        replaced = namedWriter.replacedTexts() + otherWriter.replacedTexts();
    }
    for (const std::string& block : namedBytes) {
        run.out.writeBlock(block);
    }
    for (const std::string& block : otherBytes) {
        run.out.writeBlock(block);
    }
    reportReplacedTexts(replaced, run.err);
    return listed(rows);
}

} // namespace

int runFind(const CommandRun& run) {
    // ICU's start-up on the other processor while the file is opened and
    // its first records are read.
    BackgroundTask<bool> icuReady([] {
        prepareFolding();
        return true;
    });
    const std::string query = joinedWords(run.arguments.findTexts);
    return run.settings.format == OutputFormat::table ? findTable(run, query)
                                                      : findLines(run, query);
}

void findOptions(CLI::App& command, CommandArguments& arguments) {
    command.add_option("TEXT", arguments.findTexts, "Words that begin words of the descriptions")
        ->required()
        ->type_name("");
    // A text without a word would match everything: a usage error, as a
    // missing TEXT is.
    command.callback([&arguments] {
        if (!DescriptionMatcher(joinedWords(arguments.findTexts)).hasWords()) {
            throw CLI::ValidationError("TEXT", "no word to find");
        }
    });
}
