// The file as another run left it, read for a merge: whatever it holds, the
// catalogue built is the one a load of it gives; what it holds exactly as the
// run does (and the run's changes do not name) is the run's own description,
// moved, not made anew.
#include "store/file_now_reader.h"

#include "catalogue_layout.h"
#include "file_layout.h"
#include "store/catalogue.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

layout::Description shelf(const std::string& name, std::vector<layout::Lot> lots) {
    layout::Description description;
    description.name = name;
    description.form = "tablet";
    description.administration = {"oral"};
    description.lots = std::move(lots);
    return description;
}

layout::Catalogue runs() {
    return {"label",
            {shelf("A", {{"A", "a1", "m", "e", 10}, {"A", "a2", "m", "e", 20}}),
             shelf("B", {{"B", "b1", "m", "e", 5}}), shelf("C", {})}};
}

TEST(FileNowReader, BuildsWhatALoadGivesTakingTheRunsEqualDescriptions) {
    const struct {
        const char* name;
        std::function<void(layout::Catalogue&)> other; // what the file holds, from the run's
        bool namedByTheRun;                            // B is named by a change of the run's
        std::vector<bool> reused;                      // per description of the file
    } cases[] = {
        {"as the run holds it", [](layout::Catalogue&) {}, false, {true, true, true}},
        {"a lot's boxes changed",
         [](layout::Catalogue& c) { c.drugs[0].lots[1].lotSize = 19; },
         false,
         {false, true, true}},
        {"a lot added",
         [](layout::Catalogue& c) {
             c.drugs[1].lots.push_back({"B", "b2", "m", "e", 1});
         },
         false,
         {true, false, true}},
        {"a field changed",
         [](layout::Catalogue& c) { c.drugs[2].administration = {"rectal"}; },
         false,
         {true, true, false}},
        {"a description added and one removed",
         [](layout::Catalogue& c) {
             c.drugs.erase(c.drugs.begin());
             c.drugs.insert(c.drugs.begin() + 1, shelf("Bb", {}));
         },
         false,
         {true, false, true}},
        {"a name the run's changes name", [](layout::Catalogue&) {}, true, {true, false, true}},
        {"the label changed",
         [](layout::Catalogue& c) { c.label = "other"; },
         false,
         {true, true, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Catalogue run;
        readCatalogue(run, layout::encode(runs()));
        if (c.namedByTheRun) {
            run.runChanges().keep(true);
            run.takeBoxes(*run.findDescription("B"), 0, {}); // a sale of nothing: no change
            run.removeLots(*run.findDescription("B"), "none");
            run.addLot(*run.findDescription("B"), Drug("B", "b9", "m", "e", 0));
            run.removeLots(*run.findDescription("B"), "b9");
        }
        layout::Catalogue file = runs();
        c.other(file);
        const std::string bytes = layout::encode(file);
        FileNowReader reader(run.getCatalogue(), run.runChanges());
        ASSERT_EQ(visitCatalogue(bytes, reader), bytes.size());
        std::vector<const Drug*> lotsBefore;
        for (const Drug_description& d : run.getCatalogue()) {
            lotsBefore.push_back(d.getLots().data());
        }
        auto [label, own] = run.takeCatalogue();
        std::vector<Drug_description> built = reader.build(own);
        EXPECT_EQ(reader.fileLabel(), file.label);
        Catalogue loaded;
        readCatalogue(loaded, bytes);
        ASSERT_EQ(built.size(), loaded.getCatalogue().size());
        for (std::size_t k = 0; k < built.size(); ++k) {
            EXPECT_EQ(built[k], loaded.getCatalogue()[k]) << k;
            const bool moved =
                !built[k].getLots().empty() &&
                std::ranges::find(lotsBefore, built[k].getLots().data()) != lotsBefore.end();
            if (!built[k].getLots().empty()) {
                EXPECT_EQ(moved, c.reused[k]) << k;
            }
        }
    }
}

} // namespace
