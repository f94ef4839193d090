#include "find.h"

#include "command_table.h"
#include "program_name.h"
#include "reports.h"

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
    row.drug = texts.keep(drug);
    row.form = texts.keep(form);
    row.laboratory = texts.keep(laboratory);
    row.earliestExpiration = texts.keep(earliest);
    (row.matched == MatchedField::name ? byName : byOthers).push_back(row);
    wanted = false;
}

std::vector<FoundRow> FindSearch::rows() && {
    // Most queries find by one field only: that group is handed on uncopied.
    if (byName.empty()) {
        return std::move(byOthers);
    }
    byName.insert(byName.end(), byOthers.begin(), byOthers.end());
    return std::move(byName);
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

} // namespace

int runFind(const CommandRun& run) {
    FindSearch search(joinedWords(run.arguments.findTexts), run.today());
    if (!run.visit(search)) {
        return 2;
    }
    return listed(run.write(foundColumns(), std::move(search).rows()));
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
