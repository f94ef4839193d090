// find TEXT...: which descriptions a query's words find, by which field, in
// which order; its rows in the three formats; and its usage error.
#include "command_line_run.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

layout::Description described(std::string name, std::string form, std::string laboratory,
                              std::vector<std::string> composition = {}) {
    layout::Description drug;
    drug.name = std::move(name);
    drug.form = std::move(form);
    drug.laboratory = {std::move(laboratory), "1 Street"};
    for (std::string& element : composition) {
        drug.composition.push_back({std::move(element), 100});
    }
    return drug;
}

const std::string ibuprofenePrecomposed = "Ibuprof\xc3\xa8ne";
const std::string ibuprofeneDecomposed = "Ibuprofe\xcc\x80ne 400";

// In catalogue order, which find keeps within each group.
layout::Catalogue fixture() {
    layout::Description augmentin =
        described("Augmentin", "comprim\xc3\xa9", "GSK", {"Amoxicilline", "Acide clavulanique"});
    augmentin.lots = {layout::lotOf(augmentin, "A1", "2020/01/01", "2024/01/01", 3),
                      layout::lotOf(augmentin, "A2", "2020/01/01", "2026/13/01", 5),
                      layout::lotOf(augmentin, "A3", "2020/01/01", "2025/01/01", 4)};
    layout::Description doliprane = described("Doliprane", "comprim\xc3\xa9", "Sanofi");
    doliprane.lots = {layout::lotOf(doliprane, "D1", "2020/01/01", "2026/01/01", 2)};
    return {"",
            {described("Amoxicilline", "g\xc3\xa9lule", "Biogaran"), augmentin,
             described(ibuprofenePrecomposed, "comprim\xc3\xa9",
                       "Laboratoire Stra\xc3\x9f"
                       "e"),
             described(ibuprofeneDecomposed, "sirop", "Mylan"),
             described("\xc5\x92strogel", "gel", "Besins"),
             described("\xc2\xb5-Vit", "drops", "Vitalab"),    // µ, the micro sign
             described("\xc4\xb0nsulin", "injection", "Novo"), // İ
             described("Bad\xff name", "tablet", "Lab"), doliprane,
             described("Doliprane", "sirop", "Sanofi"), described("Gelox", "gel", "Lab")}};
}

class Find : public CommandLineRun {
protected:
    Find() { writeFile(database, layout::encode(fixture())); }
};

// The drug and matched columns of each CSV row (no name here holds a comma).
std::vector<std::string> drugsAndFields(const std::string& csv) {
    std::vector<std::string> rows;
    std::istringstream lines(csv);
    std::string line;
    std::getline(lines, line); // the header
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        rows.push_back(line.substr(0, line.find(',')) + ":" + line.substr(line.rfind(',') + 1));
    }
    return rows;
}

TEST_F(Find, ListsWhatEveryWordBeginsByFieldNameFirst) {
    const std::string ibu = ibuprofenePrecomposed;
    const std::string ibuDecomposed = ibuprofeneDecomposed;
    const struct {
        const char* what;
        std::vector<std::string> words;
        std::vector<std::string> found;
    } cases[] = {
        {"by name, then by composition", {"amox"}, {"Amoxicilline:name", "Augmentin:composition"}},
        {"any case", {"AMOXICILLINE"}, {"Amoxicilline:name", "Augmentin:composition"}},
        {"two words of the composition", {"clav", "amox"}, {"Augmentin:composition"}},
        {"in one argument with a hyphen", {"clav-amox"}, {"Augmentin:composition"}},
        {"the middle of a word", {"cilline"}, {}},
        {"without its accent, precomposed or decomposed",
         {"ibuprofene"},
         {ibu + ":name", ibuDecomposed + ":name"}},
        {"an accent typed decomposed",
         {"IBUPROFE\xcc\x80NE"},
         {ibu + ":name", ibuDecomposed + ":name"}},
        {"an accent typed precomposed",
         {"ibuprof\xc3\xa8ne"},
         {ibu + ":name", ibuDecomposed + ":name"}},
        {"a word of the name after a blank", {"400"}, {ibuDecomposed + ":name"}},
        {"sharp s", {"strasse"}, {ibu + ":laboratory"}},
        {"oe ligature", {"oestro"}, {"\xc5\x92strogel:name"}},
        {"the micro sign is the Greek mu", {"\xce\xbc"}, {"\xc2\xb5-Vit:name"}},
        {"after a hyphen", {"vit"}, {"\xc2\xb5-Vit:name"}},
        {"dotted capital I", {"insulin"}, {"\xc4\xb0nsulin:name"}},
        {"a name that is not UTF-8", {"bad"}, {"Bad\xff name:name"}},
        {"its word after the bad byte", {"name"}, {"Bad\xff name:name"}},
        {"words across fields: the last field needed",
         {"ibuprofene", "strasse"},
         {ibu + ":laboratory"}},
        {"the form", {"ibuprofene", "sirop"}, {ibuDecomposed + ":form"}},
        {"form and laboratory: the later of the two", {"gsk", "comprime"}, {"Augmentin:form"}},
        {"by name before by form, each in catalogue order",
         {"gel"},
         {"Gelox:name", "Amoxicilline:form", "\xc5\x92strogel:form"}},
        {"duplicate names, each listed", {"doliprane"}, {"Doliprane:name", "Doliprane:name"}},
        {"a word that matches nothing", {"amox", "zz"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> arguments{"find", "--format", "csv"};
        arguments.insert(arguments.end(), c.words.begin(), c.words.end());
        const Outcome result = run(arguments);
        EXPECT_EQ(drugsAndFields(result.out), c.found);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.status, c.found.empty() ? 1 : 0);
    }
}

TEST_F(Find, WritesItsRowsInTheThreeFormats) {
    const struct {
        std::string format;
        std::string out;
    } cases[] = {
        {"table",
         "drug          form      lots  boxes  expired_boxes  earliest_expiration  laboratory  "
         "matched\n"
         "Amoxicilline  g\xc3\xa9lule       0      0              0                       "
         "Biogaran    name\n"
         "Augmentin     comprim\xc3\xa9     3     12              3  2024/01/01           GSK  "
         "       composition\n"},
        {"csv", "drug,form,lots,boxes,expired_boxes,earliest_expiration,laboratory,matched\r\n"
                "Amoxicilline,g\xc3\xa9lule,0,0,0,,Biogaran,name\r\n"
                "Augmentin,comprim\xc3\xa9,3,12,3,2024/01/01,GSK,composition\r\n"},
        {"jsonl",
         "{\"drug\":\"Amoxicilline\",\"form\":\"g\xc3\xa9lule\",\"lots\":0,\"boxes\":0,"
         "\"expired_boxes\":0,\"earliest_expiration\":null,\"laboratory\":\"Biogaran\","
         "\"matched\":\"name\"}\n"
         "{\"drug\":\"Augmentin\",\"form\":\"comprim\xc3\xa9\",\"lots\":3,\"boxes\":12,"
         "\"expired_boxes\":3,\"earliest_expiration\":\"2024/01/01\",\"laboratory\":\"GSK\","
         "\"matched\":\"composition\"}\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        // Today: the lot of 2024/01/01 has expired, the one of today has not,
        // and 2026/13/01 is no date. No date read is empty, null in JSON, as
        // stock writes it.
        const Outcome result = run({"find", "amox", "--today", "2025/01/01", "--format", c.format});
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.status, 0);
    }
}

// Rows are found as the file is read: a file that breaks after rows of both
// groups were found writes none of them.
TEST_F(Find, WritesNothingFromAFileThatBreaks) {
    const std::string whole = layout::encode(fixture());
    writeFile(database, whole.substr(0, whole.size() - 10));
    for (const std::string format : {"table", "csv", "jsonl"}) {
        const Outcome result = run({"find", "amox", "--format", format});
        EXPECT_EQ(result.out, "") << format;
        EXPECT_EQ(result.err, "Failed to read 8 bytes from input stream! Read 6\npharmacy-db: " +
                                  database.string() + ": the database file could not be read\n")
            << format;
        EXPECT_EQ(result.status, 2) << format;
    }
}

TEST_F(Find, RefusesATextWithoutAWord) {
    for (const std::vector<std::string>& words :
         {std::vector<std::string>{""}, {" - "}, {"-", "/"}}) {
        std::vector<std::string> arguments{"find", "--"};
        arguments.insert(arguments.end(), words.begin(), words.end());
        const Outcome result = run(arguments);
        EXPECT_EQ(result.out, "") << testing::PrintToString(words);
        EXPECT_EQ(result.err, "pharmacy-db: TEXT: no word to find\n"
                              "Run 'pharmacy-db --help' for more information.\n")
            << testing::PrintToString(words);
        EXPECT_EQ(result.status, 2) << testing::PrintToString(words);
    }
    EXPECT_EQ(run({"find"}).status, 2);
}

} // namespace
