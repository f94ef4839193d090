// The built program run as a user runs it: a fresh working folder, a scripted
// standard input, and byte-exact checks of both output streams, the exit
// status and the files left behind.
#include "expected_output.h"
#include "file_layout.h"
#include "ledger_summary.h"
#include "run_program.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

const std::string invalidChoice = "Enter a valid choice\n";
const std::string reportTitle = "Drug list without units :\n";
const std::string catalogueHeader = descriptionHeader + "\n\n";
const std::string allLotsHeader =
    "Drug name -- expiration date -- manufacture date -- lot size -- id\n \n\n";
const std::string drugLotsHeader = "Id -- expiration date -- manufacture date -- lot size\n";
const std::string emptyDatabase = layout::encode(layout::Catalogue{});

// The report's time stamp in expected standard output.
constexpr std::string_view stampMark = "<stamp>";

// A drug description as typed at choice 1.
struct Entry {
    std::string name;
    std::string form = "tablet";
    std::vector<std::pair<std::string, std::string>> composition{}; // element, quantity answer
    std::string indications = "pain";
    std::string administration = "oral"; // one item: `block` does not split at ';'
    std::string contraindications = "none";
    std::string laboratory = "Lab";
    std::string address = "1 Street";
    std::string number = "7";
    std::string first = "2000/01/01";
    std::string renew = "2020/01/01";
};

// The block that choices 0 and 4 print for an entry with one item in each list.
std::string block(const Entry& e) {
    std::string text = e.name + "\n";
    for (const auto& [element, quantity] : e.composition) {
        text += element + " -- " + quantity + " ";
    }
    return text + "\n" + e.form + " -- " + e.indications + " -- " + e.administration + " -- " +
           e.contraindications + " -- " + e.laboratory + " -- " + e.address + " -- " + e.number +
           " -- " + e.first + " -- " + e.renew + "\n\n";
}

// Standard input and the standard output it should give, built side by side so
// that each answer stands next to its prompt.
struct Dialogue {
    std::string in;
    std::string out;

    explicit Dialogue(const std::string& startAnswer)
        : in(startAnswer + "\n"), out(startQuestion) {}
    // Standard input that is empty from the start.
    static Dialogue noInput() {
        Dialogue d("");
        d.in.clear();
        return d;
    }

    Dialogue& types(const std::string& line) {
        in += line + "\n";
        return *this;
    }

    Dialogue& shows(const std::string& text) {
        out += text;
        return *this;
    }
    Dialogue& ask(const std::string& prompt, const std::string& answer) {
        out += prompt + "\n";
        in += answer + "\n";
        return *this;
    }
    Dialogue& choice(const std::string& word) {
        out += menu;
        in += word + "\n";
        return *this;
    }
    Dialogue& describeAfterName(const Entry& e) {
        ask("Enter drug form", e.form);
        for (const auto& [element, quantity] : e.composition) {
            shows(compositionPassPrompts).types(element);
            shows(quantityPrompt).types(quantity);
        }
        shows(compositionPassPrompts).types("q");
        ask("Enter drug indications", e.indications);
        ask("Enter drug administration separated by ';'", e.administration);
        ask("Enter drug contraindications separated by ';'", e.contraindications);
        ask("Enter laboratory name", e.laboratory).ask("Enter laboratory address", e.address);
        ask("Enter autorisation number", e.number);
        ask("Please enter first autorisation date yyyy/mm/dd (example : 0010/01/01)", e.first);
        return ask("Please enter renew autorisation date yyyy/mm/dd (example : 0010/01/01)",
                   e.renew);
    }
    Dialogue& addDrug(const Entry& e) {
        return choice("1").ask("Enter drug name", e.name).describeAfterName(e);
    }
    Dialogue& addLot(const std::string& drug, const std::string& id, const std::string& made,
                     const std::string& expires, const std::string& boxes) {
        choice("5").ask("Please enter the drug name", drug).ask("Please enter id lot", id);
        ask("Please enter the manufacture date, separated by yyyy/mm/dd", made);
        ask("Please enter the expiration date, separated by yyyy/mm/dd", expires);
        return ask("Please enter the lot size", boxes);
    }
    Dialogue& listCatalogue() { return choice("0").shows(catalogueHeader); }
    Dialogue& listAllLots() { return choice("2").shows(allLotsHeader); }
    Dialogue& listLotsOf(const std::string& drug) {
        return choice("3").ask("Please enter the drug name", drug);
    }
    Dialogue& listLaboratory(const std::string& laboratory) {
        return choice("4").ask("Please enter laboratory name", laboratory);
    }
    Dialogue& removeDrug(const std::string& drug) {
        return choice("6").ask("Please enter a drug name", drug);
    }
    Dialogue& removeLot(const std::string& drug, const std::string& id) {
        return choice("7").ask("Please enter drug name", drug).ask("Please enter id lot", id);
    }
    Dialogue& sell(const std::string& drug, const std::string& boxes) {
        choice("8").ask("Please enter a drug name", drug);
        return ask("How many boxes do you want to sell, shoudl be an integer", boxes);
    }
    Dialogue& quit() { return choice("11").shows(closing); }
    Dialogue& quitAndSave() { return choice("10").shows(reportWritten + closing); }
    // The input ends where the next menu reads its choice.
    Dialogue& inputEnds() { return shows(menu + closing); }
};

struct StoredLot {
    std::string id;
    std::string made;
    std::string expires;
    std::int32_t boxes;
};

// A description holding only a name, a laboratory name and lots.
layout::Description storedDescription(const std::string& name, const std::string& laboratory,
                                      const std::vector<StoredLot>& lots) {
    layout::Description description;
    description.name = name;
    description.laboratory.name = laboratory;
    for (const StoredLot& lot : lots) {
        description.lots.push_back(
            layout::lotOf(description, lot.id, lot.made, lot.expires, lot.boxes));
    }
    return description;
}

// An entry of choice 1 as stored, with no lots.
layout::Description stored(const Entry& e) {
    layout::Description description;
    description.name = e.name;
    for (const auto& [element, quantity] : e.composition) {
        description.composition.push_back({element, std::stoi(quantity)});
    }
    description.form = e.form;
    description.indications = e.indications;
    description.administration = {e.administration};
    description.contraindication = {e.contraindications};
    description.laboratory = {e.laboratory, e.address};
    description.autorisationNumber = std::stoi(e.number);
    description.firstAutorisation = e.first;
    description.renewAutorisation = e.renew;
    return description;
}

std::string storedCatalogue(const std::vector<layout::Description>& descriptions) {
    return layout::encode(layout::Catalogue{"", descriptions});
}

// A fixed-offset zone, so the expected local time needs no zone database.
struct TimeZone {
    std::string setting; // the TZ value given to the program
    long offset;         // seconds east of UTC
};
const TimeZone utc{"UTC0", 0};
const TimeZone eastOfUtc{"XYZ-5:45", 5 * 3600 + 45 * 60};
const TimeZone westOfUtc{"ABC+11", -11 * 3600};

std::string stampAt(std::time_t when, const TimeZone& zone) {
    const std::time_t local = when + zone.offset;
    std::tm fields{};
    gmtime_r(&local, &fields);
    return std::to_string(fields.tm_min) + "m" + std::to_string(fields.tm_hour) + "h" +
           std::to_string(fields.tm_mday) + "d" + std::to_string(fields.tm_mon) + "m" +
           std::to_string(fields.tm_year) + "y";
}

std::string withStamp(std::string text, const std::string& stamp) {
    for (auto at = text.find(stampMark); at != std::string::npos; at = text.find(stampMark)) {
        text.replace(at, stampMark.size(), stamp);
    }
    return text;
}

using Files = std::map<std::string, std::string>;

struct Case {
    std::string name;
    Dialogue dialogue;
    std::string err{};
    int status = 0;
    Files files{}; // placed in the working folder
    std::set<std::string> directories = {"out_of_stock"};
    // The regular files of the working folder after the run; unset: as placed.
    std::optional<Files> filesAfter{};
    std::optional<std::string> report{}; // the report's content; unset: none written
    TimeZone zone = utc;
    // The day the sales compare expiration dates with, in the test build of
    // the menu; unset: the menu as built, on the day the test runs.
    std::optional<std::string> today{};
};

// Failure messages name the case instead of dumping its bytes.
void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

std::map<std::string, std::string> regularFiles(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            files[entry.path().filename().string()] = readFile(entry.path());
        }
    }
    return files;
}

// The regular files but the lock file, which a run that loaded or saved
// leaves: its records name runs, so only their form is checked. The ledger
// is given in short (see ledger_summary.h).
std::map<std::string, std::string> filesBesideTheLock(const fs::path& folder) {
    std::map<std::string, std::string> files = regularFiles(folder);
    if (const auto lock = files.find("pharmacy.cereal.lock"); lock != files.end()) {
        EXPECT_TRUE(isLockFile(lock->second)) << lock->second;
        files.erase(lock);
    }
    if (const auto ledger = files.find("pharmacy.ledger"); ledger != files.end()) {
        ledger->second = ledgerSummary(ledger->second, files["pharmacy.cereal"]);
    }
    return files;
}

// The summary of a ledger that a run began with its first save, with
// nothing recorded between `found` and `saved` but `changes`.
std::string firstSave(const std::string& found, const std::string& saved,
                      const std::string& changes = "") {
    return "pharmacy opened - - " + found.substr(found.rfind(' ') + 1) + " - - " + found + "\n" +
           changes + "pharmacy save - - - - - " + saved + "\n";
}

std::set<std::string> directories(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.is_directory()) {
            names.insert(entry.path().filename().string());
        }
    }
    return names;
}

class EndToEnd : public testing::TestWithParam<Case> {};

TEST_P(EndToEnd, RunsAsScripted) {
    const Case& c = GetParam();
    TemporaryDirectory work;
    for (const auto& [name, bytes] : c.files) {
        writeFile(work / name, bytes);
    }
    for (const std::string& name : c.directories) {
        fs::create_directory(work / name);
    }
    RunOptions options;
    options.environment = {{"TZ", c.zone.setting}};
    if (c.today) {
        options.program = PHARMACY_TEST_CLOCKS_PROGRAM;
        options.environment.emplace_back("PHARMACY_TEST_TODAY", *c.today);
    }

    const std::time_t before = std::time(nullptr);
    const ProgramRun run = runProgram(work.path(), c.dialogue.in, options);
    const std::time_t after = std::time(nullptr);

    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.exitStatus, c.status);
    EXPECT_EQ(run.err, c.err);
    // The minute may turn during the run: either stamp is right.
    const std::string stamps[] = {stampAt(before, c.zone), stampAt(after, c.zone)};
    const std::string& stamp =
        run.out == withStamp(c.dialogue.out, stamps[1]) ? stamps[1] : stamps[0];
    EXPECT_EQ(run.out, withStamp(c.dialogue.out, stamp));

    EXPECT_EQ(directories(work.path()), c.directories);
    EXPECT_EQ(filesBesideTheLock(work.path()), c.filesAfter.value_or(c.files));
    if (c.directories.contains("out_of_stock")) {
        const auto reports = regularFiles(work / "out_of_stock");
        if (c.report) {
            ASSERT_EQ(reports.size(), 1u);
            const std::string& name = reports.begin()->first;
            EXPECT_TRUE(name == stamps[0] + ".txt" || name == stamps[1] + ".txt")
                << name << " is not " << stamps[0] << ".txt";
            EXPECT_EQ(reports.begin()->second, *c.report);
        } else {
            EXPECT_TRUE(reports.empty());
        }
    }
}

std::string caseName(const testing::TestParamInfo<Case>& info) {
    return info.param.name;
}

// The start-up question, the reading of choices, choices 9 and 11, and the
// handling of database file errors around the loop.
std::vector<Case> menuCases() {
    const Entry aspirin{.name = "Aspirin"};
    const std::string unloadable = "abcde"; // a load of it fails
    return {
        {.name = "EndOfInputAtStartUp",
         .dialogue = Dialogue::noInput().shows(menu + closing),
         .err = streamClosed,
         .status = 1},
        {.name = "EndOfInputAtLaterMenu",
         .dialogue = Dialogue("n").listCatalogue().inputEnds(),
         .err = streamClosed,
         .status = 1},
        // The operations' own reads do not stop the run; the next menu read does.
        {.name = "EndOfInputInsideAnOperation",
         .dialogue = Dialogue("n").choice("3").shows(
             "Please enter the drug name\nThis drug name does not exist\n" + menu + closing),
         .err = streamClosed,
         .status = 1},
        {.name = "CapitalYIsNo",
         .dialogue = Dialogue("Y").quit(),
         .err = notReadNotice,
         .files = {{"pharmacy.cereal", unloadable}}},
        {.name = "YesIsNo",
         .dialogue = Dialogue("yes").quit(),
         .err = notReadNotice,
         .files = {{"pharmacy.cereal", unloadable}}},
        {.name = "NIsNo",
         .dialogue = Dialogue("n").quit(),
         .err = notReadNotice,
         .files = {{"pharmacy.cereal", unloadable}}},
        {.name = "LowerCaseYLoads",
         .dialogue = Dialogue("y").shows(closing),
         .err = "Failed to read 8 bytes from input stream! Read 5\n",
         .status = 1,
         .files = {{"pharmacy.cereal", unloadable}}},
        {.name = "MissingDatabaseFile",
         .dialogue =
             Dialogue("y").shows("No database file found, the catalogue starts empty\n").quit()},
        // The rest of the start-up line is the first choice.
        {.name = "StartUpLineYThenChoice",
         .dialogue = Dialogue("y 3")
                         .shows(menu)
                         .ask("Please enter the drug name", "Aspirin")
                         .shows("This drug name does not exist\n")
                         .quit(),
         .files = {{"pharmacy.cereal", emptyDatabase}}},
        {.name = "WordChoiceIsZero",
         .dialogue = Dialogue("n").choice("abc").shows(catalogueHeader).quit()},
        {.name = "ChoicesOutOfRange",
         .dialogue = Dialogue("n")
                         .choice("-1")
                         .shows(invalidChoice)
                         .choice("12")
                         .shows(invalidChoice)
                         .choice("99999999999")
                         .shows(invalidChoice)
                         .choice("-99999999999")
                         .shows(invalidChoice)
                         .quit()},
        {.name = "ChoiceWithTrailingLetter",
         .dialogue = Dialogue("n")
                         .choice("3x")
                         .ask("Please enter the drug name", "Aspirin")
                         .shows("This drug name does not exist\n")
                         .quit()},
        {.name = "TenWithTrailingLettersQuitsAndSaves",
         .dialogue = Dialogue("n").choice("10abc").shows(reportWritten + closing),
         .filesAfter = Files{{"pharmacy.cereal", emptyDatabase},
                             {"pharmacy.ledger", firstSave("0 0 0", "0 0 0")}},
         .report = reportTitle},
        // The rest of the choice line answers the operation's first prompt.
        {.name = "ChoiceAndAnswerOnOneLine",
         .dialogue = Dialogue("n")
                         .shows(menu + "Enter drug name\n")
                         .types("1 Aspirin")
                         .describeAfterName(aspirin)
                         .listCatalogue()
                         .shows(block(aspirin))
                         .quit()},
        // Bytes after the catalogue would be gone after a save.
        {.name = "QuitAtOnceLeavesTheDatabase",
         .dialogue = Dialogue("y").quit(),
         .files = {{"pharmacy.cereal", emptyDatabase + "extra"}}},
        {.name = "SavePrintsNothing",
         .dialogue = Dialogue("y").choice("9").quit(),
         .files = {{"pharmacy.cereal", emptyDatabase + "previous"}},
         .filesAfter = Files{{"pharmacy.cereal", emptyDatabase},
                             {"pharmacy.ledger", firstSave("0 0 0", "0 0 0")}}},
        // A folder in the database file's place makes every save fail; the
        // menu comes back each time and the folder stays as it was.
        {.name = "FailedSaveReturnsToTheMenu",
         .dialogue = Dialogue("n").choice("9").choice("10").shows(reportWritten).quit(),
         .err = notReadNotice +
                "Failed to write 8 bytes to output stream! Wrote 0\n"
                "pharmacy.cereal was not saved (Is a directory); the previous file is unchanged\n"
                "Failed to write 8 bytes to output stream! Wrote 0\n"
                "pharmacy.cereal was not saved (Is a directory); the previous file is unchanged\n",
         .directories = {"out_of_stock", "pharmacy.cereal"},
         .report = reportTitle},
    };
}

INSTANTIATE_TEST_SUITE_P(Menu, EndToEnd, testing::ValuesIn(menuCases()), caseName);

const Entry ibuprofen{.name = "Ibuprofen",
                      .form = "tablet",
                      .composition = {{"ibuprofen", "400"}, {"sucrose", "20"}},
                      .indications = "pain",
                      .administration = "oral;with water",
                      .contraindications = "ulcer",
                      .laboratory = "Lab One",
                      .address = "1 Main Street",
                      .number = "512",
                      .first = "2001/05/10",
                      .renew = "2021/05/10"};
const Entry paracetamol{.name = "Paracetamol",
                        .form = "syrup",
                        .composition = {{"paracetamol", "500"}},
                        .indications = "fever",
                        .administration = "oral",
                        .contraindications = "liver disease",
                        .laboratory = "Lab Two",
                        .address = "2 High Road",
                        .number = "88",
                        .first = "2010/02/01",
                        .renew = "2020/02/01"};

// The four listings and the edit operations on the catalogue.
std::vector<Case> catalogueCases() {
    const std::string ibuprofenBlock =
        "Ibuprofen\nibuprofen -- 400 sucrose -- 20 \ntablet -- pain -- oral -- with water -- ulcer "
        "-- Lab One -- 1 Main Street -- 512 -- 2001/05/10 -- 2021/05/10\n\n";
    const std::string paracetamolBlock =
        "Paracetamol\nparacetamol -- 500 \nsyrup -- fever -- oral -- liver disease -- Lab Two -- 2 "
        "High Road -- 88 -- 2010/02/01 -- 2020/02/01\n\n";

    // Entered in an order that differs from name order.
    const std::vector<Entry> byEntry = {
        {.name = "zinc"},
        {.name = "\xc3\x89lixir"},
        {.name = "Codeine", .form = "first"},
        {.name = "aspirin"},
        {.name = "Aspirin"},
        {.name = "Asp"},
        {.name = "Codeine", .form = "second"},
        {.name = "Aspirin "},
    };
    Dialogue nameOrder("n");
    for (const Entry& e : byEntry) {
        nameOrder.addDrug(e);
    }
    nameOrder.listCatalogue();
    for (int i : {5, 4, 7, 2, 6, 3, 0, 1}) {
        nameOrder.shows(block(byEntry[static_cast<std::size_t>(i)]));
    }
    nameOrder.quit();

    // Two descriptions named Codeine; only the later one holds a lot, K1.
    const std::string duplicates =
        storedCatalogue({storedDescription("Codeine", "Lab A", {}),
                         storedDescription("Codeine", "Lab B", {{"K1", "m", "2026/01/01", 8}})});
    const std::string laterLot = "Codeine -- 2026/01/01 -- m -- 8 -- K1\n";

    const Entry aspirin{.name = "Aspirin"};
    return {
        {.name = "WorkedExample",
         .dialogue = Dialogue("n")
                         .addDrug(paracetamol)
                         .addDrug(ibuprofen)
                         .addLot("Ibuprofen", "L1", "2023/01/15", "2025/06/30", "10")
                         .addLot("Paracetamol", "P7", "2024/02/01", "2025/01/31", "3")
                         .addLot("Ibuprofen", "L2", "2023/03/01", "2024/12/31", "5")
                         .listCatalogue()
                         .shows(ibuprofenBlock + paracetamolBlock)
                         .listAllLots()
                         .shows("Ibuprofen -- 2024/12/31 -- 2023/03/01 -- 5 -- L2\n"
                                "Paracetamol -- 2025/01/31 -- 2024/02/01 -- 3 -- P7\n"
                                "Ibuprofen -- 2025/06/30 -- 2023/01/15 -- 10 -- L1\n")
                         .listLotsOf("Ibuprofen")
                         .shows(drugLotsHeader + "L1 -- 2025/06/30 -- 2023/01/15 -- 10\n"
                                                 "L2 -- 2024/12/31 -- 2023/03/01 -- 5\n")
                         .listLotsOf("ibuprofen")
                         .shows("This drug name does not exist\n")
                         .listLaboratory("Lab One")
                         .shows(descriptionHeader + ibuprofenBlock)
                         .quit()},
        // Capitals before small letters, a prefix first, a first byte of 128 or
        // more last, an equal name after the earlier one.
        {.name = "NameOrder", .dialogue = nameOrder},
        {.name = "DuplicateNamesActOnTheEarlier",
         .dialogue = Dialogue("y")
                         .sell("Codeine", "3")
                         .shows("Out of stock\n")
                         .listLotsOf("Codeine")
                         .shows(drugLotsHeader)
                         .addLot("Codeine", "K1", "m", "2025/01/01", "4")
                         .listLotsOf("Codeine")
                         .shows(drugLotsHeader + "K1 -- 2025/01/01 -- m -- 4\n")
                         .sell("Codeine", "1")
                         .listLotsOf("Codeine")
                         .shows(drugLotsHeader + "K1 -- 2025/01/01 -- m -- 3\n")
                         .removeLot("Codeine", "K1")
                         .listLotsOf("Codeine")
                         .shows(drugLotsHeader)
                         .listAllLots()
                         .shows(laterLot)
                         .removeDrug("Codeine")
                         .listCatalogue()
                         .listAllLots()
                         .quit(),
         .files = {{"pharmacy.cereal", duplicates}},
         // A day before the lot sold expires.
         .today = "2024/12/01"},
        // Case, a trailing blank and a prefix do not match; 7 and 8 still ask
        // their second question, 5 asks none.
        {.name = "UnknownNames",
         .dialogue = Dialogue("n")
                         .addDrug(aspirin)
                         .addLot("Aspirin", "A1", "2024/01/01", "2026/01/01", "6")
                         .choice("5")
                         .ask("Please enter the drug name", "aspirin")
                         .shows("This Drug has never set before, please set it before\n")
                         .removeDrug("Aspirin ")
                         .removeLot("Asp", "A1")
                         .shows("This drug doesn't exit\n")
                         .sell("ASPIRIN", "3")
                         .shows("This drug name has never been set up\n")
                         .listCatalogue()
                         .shows(block(aspirin))
                         .listLotsOf("Aspirin")
                         .shows(drugLotsHeader + "A1 -- 2026/01/01 -- 2024/01/01 -- 6\n")
                         .quit()},
        {.name = "EmptyCatalogueListings",
         .dialogue = Dialogue("n")
                         .listCatalogue()
                         .listAllLots()
                         .listLotsOf("Aspirin")
                         .shows("This drug name does not exist\n")
                         .listLaboratory("Lab")
                         .shows(descriptionHeader)
                         .quit()},
        {.name = "DatesOrderedAsText",
         .dialogue = Dialogue("n")
                         .addDrug(aspirin)
                         .addLot("Aspirin", "A1", "m", "2025/10/01", "1")
                         .addLot("Aspirin", "A2", "m", "2025/1/5", "1")
                         .addLot("Aspirin", "A3", "m", "2025/02/01", "1")
                         .listAllLots()
                         .shows("Aspirin -- 2025/02/01 -- m -- 1 -- A3\n"
                                "Aspirin -- 2025/1/5 -- m -- 1 -- A2\n"
                                "Aspirin -- 2025/10/01 -- m -- 1 -- A1\n")
                         .quit()},
        // Lots of one date come in catalogue order, not in order of entry.
        {.name = "EqualDatesKeepCatalogueOrder",
         .dialogue = Dialogue("n")
                         .addDrug({.name = "Beta"})
                         .addDrug({.name = "Alpha"})
                         .addLot("Beta", "B1", "m", "2025/05/05", "1")
                         .addLot("Alpha", "A1", "m", "2025/05/05", "1")
                         .addLot("Beta", "B2", "m", "2025/01/01", "1")
                         .addLot("Alpha", "A2", "m", "2025/05/05", "1")
                         .addLot("Beta", "B3", "m", "2025/05/05", "1")
                         .listAllLots()
                         .shows("Beta -- 2025/01/01 -- m -- 1 -- B2\n"
                                "Alpha -- 2025/05/05 -- m -- 1 -- A1\n"
                                "Alpha -- 2025/05/05 -- m -- 1 -- A2\n"
                                "Beta -- 2025/05/05 -- m -- 1 -- B1\n"
                                "Beta -- 2025/05/05 -- m -- 1 -- B3\n")
                         .quit()},
    };
}

INSTANTIATE_TEST_SUITE_P(Catalogue, EndToEnd, testing::ValuesIn(catalogueCases()), caseName);

// Choice 10: the report's name and content, then the save. Catalogues are
// loaded from a file, so the saved file must come back byte for byte.
std::vector<Case> reportCases() {
    const StoredLot lot{"A1", "2024/01/01", "2026/01/01", 5};
    const layout::Description aspirin = storedDescription("Aspirin", "Lab", {lot});
    const std::string noneOut = storedCatalogue({aspirin});
    const std::string oneOut =
        storedCatalogue({aspirin, storedDescription("Paracetamol", "Lab", {})});
    const std::string twoOut = storedCatalogue({storedDescription("Codeine", "Lab", {}), aspirin,
                                                storedDescription("Paracetamol", "Lab", {})});
    const layout::Description zero =
        storedDescription("Zero", "Lab", {{"Z1", "m", "2026/01/01", 0}});
    const Entry entered{.name = "Paracetamol",
                        .composition = {{"paracetamol", "500"}, {"starch", "-3"}},
                        .number = "-12"};
    return {
        {.name = "NoDescriptionOutOfStock",
         .dialogue = Dialogue("y").quitAndSave(),
         .files = {{"pharmacy.cereal", noneOut}},
         .filesAfter =
             Files{{"pharmacy.cereal", noneOut}, {"pharmacy.ledger", firstSave("1 1 5", "1 1 5")}},
         .report = reportTitle},
        {.name = "OneDescriptionOutOfStockEastOfUtc",
         .dialogue = Dialogue("y").quitAndSave(),
         .files = {{"pharmacy.cereal", oneOut}},
         .filesAfter =
             Files{{"pharmacy.cereal", oneOut}, {"pharmacy.ledger", firstSave("2 1 5", "2 1 5")}},
         .report = reportTitle + "Paracetamol\n",
         .zone = eastOfUtc},
        {.name = "TwoDescriptionsOutOfStockWestOfUtc",
         .dialogue = Dialogue("y").quitAndSave(),
         .files = {{"pharmacy.cereal", twoOut}},
         .filesAfter =
             Files{{"pharmacy.cereal", twoOut}, {"pharmacy.ledger", firstSave("3 1 5", "3 1 5")}},
         .report = reportTitle + "Codeine\nParacetamol\n",
         .zone = westOfUtc},
        // A lot of 0 boxes is still a lot; a removed last lot leaves none.
        {.name = "CountsLotsNotBoxes",
         .dialogue = Dialogue("y").removeLot("Aspirin", "A1").quitAndSave(),
         .files = {{"pharmacy.cereal", storedCatalogue({aspirin, zero})}},
         .filesAfter =
             Files{{"pharmacy.cereal",
                    storedCatalogue({storedDescription("Aspirin", "Lab", {}), zero})},
                   {"pharmacy.ledger",
                    firstSave("2 2 5", "2 1 0", "pharmacy remove-lot Aspirin A1 -5 0 -\n")}},
         .report = reportTitle + "Aspirin\n"},
        // The form is asked before the composition but stored after it.
        {.name = "EnteredDescriptionSaved",
         .dialogue = Dialogue("n").addDrug(entered).quitAndSave(),
         .filesAfter =
             Files{{"pharmacy.cereal", storedCatalogue({stored(entered)})},
                   {"pharmacy.ledger",
                    firstSave("0 0 0", "1 0 0", "pharmacy add-drug Paracetamol - 0 - -\n")}},
         .report = reportTitle + "Paracetamol\n"},
        // The folder is not made; the failure is told, and the save still runs.
        {.name = "MissingReportFolder",
         .dialogue = Dialogue("y").choice("10").shows(
             "Out of stock file could not be written: out_of_stock/" + std::string(stampMark) +
             ".txt (No such file or directory)\n" + closing),
         .files = {{"pharmacy.cereal", emptyDatabase + "previous"}},
         .directories = {},
         .filesAfter = Files{{"pharmacy.cereal", emptyDatabase},
                             {"pharmacy.ledger", firstSave("0 0 0", "0 0 0")}},
         .zone = eastOfUtc},
    };
}

INSTANTIATE_TEST_SUITE_P(Report, EndToEnd, testing::ValuesIn(reportCases()), caseName);

// ---- What stands in the report's place ---------------------------------------

// Something put under the report's name before choice 10, as another user of
// a shared out_of_stock/ folder could, and what it must look like afterwards.
struct PlantedReport {
    std::string name;
    // Puts it at `path`, a name the run may give its report; descriptors to
    // close after the run go into `held`.
    std::function<void(const fs::path& path, std::vector<int>& held)> plant;
    std::string reason; // of the failure message; empty when the report is written
    std::function<void(const fs::path& path)> checkAfter = [](const fs::path&) {};
};

void PrintTo(const PlantedReport& c, std::ostream* out) {
    *out << c.name;
}

const std::string victimBytes = "a file of the user's\n";

void plantLink(const fs::path& path, std::vector<int>&) {
    fs::create_symlink("../victim", path);
}

void linkStays(const fs::path& path) {
    ASSERT_TRUE(fs::is_symlink(path));
    EXPECT_EQ(fs::read_symlink(path), "../victim");
}

void plantFifo(const fs::path& path, std::vector<int>&) {
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
}

void fifoStays(const fs::path& path) {
    EXPECT_TRUE(fs::is_fifo(path));
}

std::vector<PlantedReport> plantedReports() {
    return {
        {.name = "LinkToUsersFile",
         .plant = plantLink,
         .reason = "Too many levels of symbolic links",
         .checkAfter = linkStays},
        {.name = "LinkToNothing",
         .plant =
             [](const fs::path& path, std::vector<int>& held) {
                 plantLink(path, held);
                 fs::remove(path.parent_path().parent_path() / "victim");
             },
         .reason = "Too many levels of symbolic links",
         .checkAfter = linkStays},
        {.name = "FifoWithoutReader",
         .plant = plantFifo,
         .reason = "Not a regular file",
         .checkAfter = fifoStays},
        {.name = "FifoWithReader",
         .plant =
             [](const fs::path& path, std::vector<int>& held) {
                 plantFifo(path, held);
                 held.push_back(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
                 ASSERT_GE(held.back(), 0);
             },
         .reason = "Not a regular file",
         .checkAfter = fifoStays},
        {.name = "Folder",
         .plant = [](const fs::path& path, std::vector<int>&) { fs::create_directory(path); },
         .reason = "Is a directory",
         .checkAfter = [](const fs::path& path) { EXPECT_TRUE(fs::is_empty(path)); }},
        // A device that fails every write, like /dev/full: the failure is
        // told, and the device, which this run did not make, stays.
        {.name = "FullDevice",
         .plant =
             [](const fs::path& path, std::vector<int>&) {
                 if (::mknod(path.c_str(), S_IFCHR | 0666, ::makedev(1, 7)) != 0) {
                     GTEST_SKIP() << "no device can be made here: " << std::strerror(errno);
                 }
             },
         .reason = "No space left on device",
         .checkAfter = [](const fs::path& path) { EXPECT_TRUE(fs::is_character_file(path)); }},
        // A report of the same minute is replaced whole.
        {.name = "EarlierLongerReport",
         .plant = [](const fs::path& path,
                     std::vector<int>&) { writeFile(path, reportTitle + std::string(100, 'x')); },
         .reason = ""},
    };
}

class ReportPlace : public testing::TestWithParam<PlantedReport> {};

TEST_P(ReportPlace, NeverWritesThroughAnythingButItsOwnFile) {
    const PlantedReport& c = GetParam();
    TemporaryDirectory work;
    fs::create_directory(work / "out_of_stock");
    writeFile(work / "victim", victimBytes);
    // The names of this minute and the next: the run takes one of them.
    const std::time_t before = std::time(nullptr);
    const std::string stamps[] = {stampAt(before, utc), stampAt(before + 60, utc)};
    std::vector<int> held;
    for (const std::string& stamp : stamps) {
        c.plant(work / "out_of_stock" / (stamp + ".txt"), held);
    }
    if (IsSkipped()) {
        return;
    }
    const bool victimPlanted = fs::exists(work / "victim");
    RunOptions options;
    options.environment = {{"TZ", utc.setting}};
    options.timeout = std::chrono::seconds(10);
    const ProgramRun run = runProgram(work.path(), "n\n10\n", options);
    const std::time_t after = std::time(nullptr);
    for (const int descriptor : held) {
        ::close(descriptor);
    }

    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.err, "");
    const auto shown = [&](const std::string& stamp) {
        const std::string message = c.reason.empty()
                                        ? reportWritten
                                        : "Out of stock file could not be written: out_of_stock/" +
                                              stamp + ".txt (" + c.reason + ")\n";
        return startQuestion + menu + message + closing;
    };
    // The minute may turn during the run: the message names the report, or
    // the report is the file that holds the title.
    const auto written = [&](const std::string& stamp) {
        return c.reason.empty() ? readFile(work / "out_of_stock" / (stamp + ".txt")) == reportTitle
                                : run.out == shown(stamp);
    };
    const std::string& stamp =
        stampAt(after, utc) != stamps[0] && written(stamps[1]) ? stamps[1] : stamps[0];
    EXPECT_EQ(run.out, shown(stamp));
    const fs::path report = work / "out_of_stock" / (stamp + ".txt");
    c.checkAfter(report);
    if (c.reason.empty()) {
        EXPECT_EQ(readFile(report), reportTitle);
    }
    // The user's file keeps its bytes, and the database file is still saved.
    Files expected{{"pharmacy.cereal", emptyDatabase},
                   {"pharmacy.ledger", firstSave("0 0 0", "0 0 0")}};
    if (victimPlanted) {
        expected["victim"] = victimBytes;
    }
    EXPECT_EQ(filesBesideTheLock(work.path()), expected);
}

INSTANTIATE_TEST_SUITE_P(Report, ReportPlace, testing::ValuesIn(plantedReports()),
                         [](const auto& info) { return info.param.name; });

// The disk fills part way through the report (the file size limit stands for
// it): the failure is told and no partial report is left. The database file
// is larger than the report, so its save fails too and keeps the file.
TEST(ReportOnFullDisk, LeavesNoReportFile) {
    constexpr rlim_t limit = 64 << 10;
    layout::Description drug;
    drug.name = std::string(limit + 10, 'n');
    layout::Catalogue catalogue;
    catalogue.drugs.push_back(drug);
    const std::string database = layout::encode(catalogue);
    TemporaryDirectory work;
    fs::create_directory(work / "out_of_stock");
    writeFile(work / "pharmacy.cereal", database);
    RunOptions options;
    options.environment = {{"TZ", utc.setting}};
    options.fileSizeLimit = limit;

    const std::time_t before = std::time(nullptr);
    const ProgramRun run = runProgram(work.path(), "y\n10\n11\n", options);
    const std::time_t after = std::time(nullptr);

    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitStatus, 0);
    const auto shown = [](const std::string& stamp) {
        return startQuestion + menu + "Out of stock file could not be written: out_of_stock/" +
               stamp + ".txt (File too large)\n" + menu + closing;
    };
    const std::string stamp = stampAt(after, utc);
    EXPECT_EQ(run.out, shown(run.out == shown(stamp) ? stamp : stampAt(before, utc)));
    EXPECT_FALSE(run.err.empty()); // the save's failure
    EXPECT_TRUE(fs::is_empty(work / "out_of_stock"));
    EXPECT_EQ(readFile(work / "pharmacy.cereal"), database);
}

// Standard output that cannot be written (a full device, a pipe whose reader
// is gone) ends the run with status 1 and one line on standard error, never
// a silent success nor a death by SIGPIPE; nothing is saved on that path.
TEST(StandardOutput, ThatCannotBeWrittenEndsTheRunWithStatusOne) {
    const struct {
        const char* name;
        int (*open)();
    } cases[] = {
        {"a full device", [] { return ::open("/dev/full", O_WRONLY | O_CLOEXEC); }},
        {"a pipe whose reader is gone",
         [] {
             int ends[2];
             if (::pipe2(ends, O_CLOEXEC) != 0) {
                 return -1;
             }
             ::close(ends[0]);
             return ends[1];
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryDirectory work;
        const int output = c.open();
        ASSERT_GE(output, 0);
        RunOptions options;
        options.outputDescriptor = output;
        const ProgramRun run = runProgram(work.path(), "n\n1\nAspirin\n9\n11\n", options);
        ::close(output);
        EXPECT_EQ(run.signal, 0);
        EXPECT_EQ(run.exitStatus, 1);
        EXPECT_EQ(run.err, "pharmacy: standard output cannot be written\n");
        EXPECT_FALSE(fs::exists(work / "pharmacy.cereal"));
    }
}

} // namespace
