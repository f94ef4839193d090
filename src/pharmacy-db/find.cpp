#include "find.h"

#include "command_table.h"
#include "program_name.h"
#include "reports.h"

#include <array>
#include <iterator>
#include <optional>

void FindSearch::description(const DescriptionView& drug) {
    const std::optional<MatchedField> matched = matcher.match(drug);
    wanted = matched.has_value();
    if (!wanted) {
        return;
    }
    // The texts are copied now: the description's view may not outlive its lots.
    row.drug.assign(drug.name);
    row.form.assign(drug.form);
    row.laboratory.assign(drug.laboratoryName);
    row.lots = 0;
    row.boxes = 0;
    row.expiredBoxes = 0;
    row.earliestExpiration.clear();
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
    if (expiresEarlier(lot.expirationDate, row.earliestExpiration)) {
        row.earliestExpiration.assign(lot.expirationDate);
    }
}

void FindSearch::descriptionEnded() {
    if (!wanted) {
        return;
    }
    (row.matched == MatchedField::name ? byName : byOthers).push_back(std::move(row));
    row = {};
    wanted = false;
}

std::vector<FoundRow> FindSearch::rows() && {
    std::vector<FoundRow> all = std::move(byName);
    all.insert(all.end(), std::make_move_iterator(byOthers.begin()),
               std::make_move_iterator(byOthers.end()));
    return all;
}

std::span<const Column<FoundRow>> foundColumns() {
    using R = FoundRow;
    static constexpr std::array<Column<R>, 8> columns{{
        {"drug", [](const R& r) -> Cell { return std::string_view(r.drug); }},
        {"form", [](const R& r) -> Cell { return std::string_view(r.form); }},
        {"lots", [](const R& r) -> Cell { return r.lots; }},
        {"boxes", [](const R& r) -> Cell { return r.boxes; }},
        {"expired_boxes", [](const R& r) -> Cell { return r.expiredBoxes; }},
        {"earliest_expiration",
         [](const R& r) -> Cell { return std::string_view(r.earliestExpiration); }},
        {"laboratory", [](const R& r) -> Cell { return std::string_view(r.laboratory); }},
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
