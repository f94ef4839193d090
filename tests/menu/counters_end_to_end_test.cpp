// Several menu runs ("counters") and pharmacy-db's receive and arrange at
// once on one database file, round after round, as real processes: every
// change each of them made is in the ledger once, the ledger adds up to the
// file, and the boxes the file holds are what went in less what went out.
#include "catalogue_layout.h"
#include "expected_output.h"
#include "file_layout.h"
#include "ledger_summary.h"
#include "run_program.h"
#include "store/catalogue.h"
#include "store/database_file.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr std::size_t counterCount = 4;
constexpr int rounds = 6;

using Lots = std::map<std::pair<std::string, std::string>, std::int64_t>; // (drug, id) -> boxes

// Three drugs with lots far from expiring, each drug's lots out of
// expiration order so that the first arrange has lots to move.
layout::Catalogue fixture() {
    layout::Catalogue catalogue{"shop", {}};
    for (const std::string name : {"Aspirin", "Ibuprofen", "Paracetamol"}) {
        layout::Description& drug = catalogue.drugs.emplace_back();
        drug.name = name;
        drug.form = "tablet";
        drug.laboratory = {"Lab", "Road"};
        for (const auto& [id, expires] :
             {std::pair{"F1", "2099/09/01"}, std::pair{"F2", "2099/03/01"},
              std::pair{"F3", "2099/06/01"}}) {
            drug.lots.push_back(layout::lotOf(drug, id, "2024/01/01", expires, 12));
        }
    }
    return catalogue;
}

const std::vector<std::string> fixtureDrugs{"Aspirin", "Ibuprofen", "Paracetamol"};

std::int64_t boxesOf(const Lots& lots) {
    std::int64_t total = 0;
    for (const auto& [lot, boxes] : lots) {
        total += boxes;
    }
    return total;
}

Lots lotsOf(const layout::Catalogue& catalogue) {
    Lots lots;
    for (const layout::Description& drug : catalogue.drugs) {
        for (const layout::Lot& lot : drug.lots) {
            lots[{drug.name, lot.id}] += lot.lotSize;
        }
    }
    return lots;
}

// The menu answers that add a description named `name` through choice 1.
std::string addDescription(const std::string& name) {
    return "1\n" + name + "\ntablet\nacid\nabc\n500\nq\npain\noral\nulcer\nLab\nRoad\n7\n" +
           "2019/01/01\n2024/01/01\n";
}

int pick(std::mt19937& random, int from, int to) {
    return std::uniform_int_distribution<int>(from, to)(random);
}

template <class T> const T& pickOf(std::mt19937& random, const std::vector<T>& among) {
    return among[static_cast<std::size_t>(pick(random, 0, static_cast<int>(among.size()) - 1))];
}

struct AddedLot {
    std::string drug;
    std::int64_t boxes = 0;
};

// One menu run: the answers it is given round by round, and what they asked for.
struct Counter {
    std::vector<std::string> input;            // one piece a round
    std::vector<int> choices;                  // every choice made, in order
    std::vector<int> sold;                     // the boxes asked at each sale, in order
    std::map<std::string, AddedLot> lotsAdded; // by id
    std::vector<std::string> descriptions;
    std::unique_ptr<RunningProgram> program;
    ProgramRun end;
};

// Every lot id that a removal may name, per drug: the fixture's, and those
// any counter or receipt added so far.
using KnownIds = std::map<std::string, std::vector<std::string>>;

// The answers of one round of `counter` (number `run`): a few changes at
// random and now and then a save; the last round ends with a save and quits.
void planRound(Counter& counter, std::size_t run, int round, std::mt19937& random,
               KnownIds& known) {
    std::string input = round == 0 ? "y\n" : "";
    const auto choose = [&](int choice, const std::string& answers) {
        counter.choices.push_back(choice);
        input += std::to_string(choice) + "\n" + answers;
    };
    const auto describe = [&] {
        const std::string name =
            "D" + std::to_string(run) + "-" + std::to_string(counter.descriptions.size());
        counter.descriptions.push_back(name);
        counter.choices.push_back(1);
        input += addDescription(name);
    };
    if (round == 0) {
        // Its own first description names the run's entries in the ledger.
        describe();
    }
    const int changes = pick(random, 2, 5);
    for (int k = 0; k < changes; ++k) {
        std::vector<std::string> drugs = fixtureDrugs;
        drugs.insert(drugs.end(), counter.descriptions.begin(), counter.descriptions.end());
        const int kind = pick(random, 0, 99);
        if (kind < 30) {
            const std::string& drug = pickOf(random, drugs);
            const std::string id =
                "C" + std::to_string(run) + "-" + std::to_string(counter.lotsAdded.size());
            const int boxes = pick(random, 1, 9);
            // Drawn one after the other: a seed makes the same answers with any compiler.
            const int month = pick(random, 1, 12);
            const int day = pick(random, 1, 28);
            char expires[16];
            std::snprintf(expires, sizeof expires, "2099/%02d/%02d", month, day);
            counter.lotsAdded[id] = {drug, boxes};
            known[drug].push_back(id);
            choose(5, drug + "\n" + id + "\n2024/01/01\n" + expires + "\n" + std::to_string(boxes) +
                          "\n");
        } else if (kind < 65) {
            const int boxes = pick(random, 1, 10);
            counter.sold.push_back(boxes);
            choose(8, pickOf(random, fixtureDrugs) + "\n" + std::to_string(boxes) + "\n");
        } else if (kind < 80) {
            const std::string& drug = pickOf(random, fixtureDrugs);
            choose(7, drug + "\n" + pickOf(random, known[drug]) + "\n");
        } else if (kind < 90) {
            describe();
        } else {
            choose(9, "");
        }
    }
    if (round + 1 == rounds) {
        choose(9, "");
        choose(11, "");
    } else if (pick(random, 0, 2) > 0) {
        choose(9, "");
    }
    counter.input.push_back(std::move(input));
}

// A delivery of one or two lots of the fixture's drugs, as a CSV for receive.
std::string delivery(int round, std::mt19937& random, Lots& received, KnownIds& known) {
    std::string csv = "drug,lot,manufacture,expiration,boxes\r\n";
    const int lots = pick(random, 1, 2);
    for (int k = 0; k < lots; ++k) {
        const std::string& drug = pickOf(random, fixtureDrugs);
        const std::string id = "R" + std::to_string(round) + "-" + std::to_string(k);
        const int boxes = pick(random, 1, 9);
        received[{drug, id}] = boxes;
        known[drug].push_back(id);
        csv += drug + "," + id + ",2024/01/01,2099/0" + std::to_string(pick(random, 1, 9)) +
               "/15," + std::to_string(boxes) + "\r\n";
    }
    return csv;
}

std::size_t menusIn(const std::string& out) {
    std::size_t count = 0;
    for (std::size_t at = out.find(menu); at != std::string::npos; at = out.find(menu, at + 1)) {
        ++count;
    }
    return count;
}

// The boxes each sale of a counter gave, read from what the menu printed
// after it: the boxes asked less those it said were out of stock.
std::vector<std::int64_t> boxesGiven(const Counter& counter) {
    std::vector<std::string> pieces;
    const std::string& out = counter.end.out;
    std::size_t from = 0;
    for (std::size_t at = out.find(menu); at != std::string::npos; at = out.find(menu, from)) {
        pieces.push_back(out.substr(from, at - from));
        from = at + menu.size();
    }
    pieces.push_back(out.substr(from));
    std::vector<std::int64_t> given;
    if (pieces.size() != counter.choices.size() + 1) {
        ADD_FAILURE() << "not one menu a choice:\n" << out;
        return given;
    }
    EXPECT_EQ(pieces.front(), startQuestion);
    EXPECT_EQ(pieces.back(), closing);
    static const std::regex sale("Please enter a drug name\n"
                                 "How many boxes do you want to sell, shoudl be an integer\n"
                                 "(Out of stock\n|Out of stock, remains : (\\d+)\n)?");
    std::size_t sales = 0;
    for (std::size_t k = 0; k < counter.choices.size(); ++k) {
        if (counter.choices[k] != 8) {
            continue;
        }
        std::smatch found;
        const std::int64_t asked = counter.sold.at(sales++);
        if (!std::regex_match(pieces[k + 1], found, sale)) {
            ADD_FAILURE() << "a sale printed:\n" << pieces[k + 1];
            given.push_back(0);
        } else if (found[2].matched) {
            given.push_back(asked - std::stoll(found[2].str()));
        } else {
            given.push_back(found[1].matched ? 0 : asked);
        }
    }
    return given;
}

// What a counter's standard error told of its merges: each line that a
// not-merged entry is to carry, and the boxes of its sales that a merge
// could not take. Any other line fails the test.
struct MergeLines {
    std::vector<std::string> notMerged;
    std::int64_t notTaken = 0;
};

MergeLines mergeLinesOf(const std::string& err) {
    static const std::regex openElsewhere(
        R"(pharmacy\.cereal is already open in another run \(.*\); saves merge with its changes)");
    static const std::regex fewer(
        R"re(The sale of (\d+) box(es)? of "[^"]*" took (none|(\d+) box(es)?): another run sold or removed the rest)re");
    static const std::regex otherLots(
        R"re(The sale of \d+ box(es)? of "[^"]*" took from other lots than at the counter: .*)re");
    // A removal finds lots by id in the file as it is now, even one the
    // counter did not have yet.
    static const std::regex removalDiffers(
        R"re(The removal of lot "[^"]*" of "[^"]*" (found none: another run removed it|also took 1 lot of that id that another run added))re");
    MergeLines lines;
    std::istringstream stream(err);
    for (std::string line; std::getline(stream, line);) {
        std::smatch found;
        if (std::regex_match(line, openElsewhere)) {
            continue;
        }
        if (std::regex_match(line, found, fewer)) {
            lines.notTaken +=
                std::stoll(found[1].str()) - (found[4].matched ? std::stoll(found[4].str()) : 0);
        } else if (!std::regex_match(line, otherLots) && !std::regex_match(line, removalDiffers)) {
            ADD_FAILURE() << "a counter told: " << line;
        }
        lines.notMerged.push_back(line);
    }
    return lines;
}

struct Entry {
    std::size_t line = 0; // from 1
    std::string program, operation, drug, lot, detail;
    std::int64_t pid = 0;
    std::int64_t boxes = 0;
    std::optional<std::int64_t> left;
    nlohmann::json json;
};

std::vector<Entry> entriesOf(const std::string& ledger) {
    std::vector<Entry> entries;
    std::istringstream stream(ledger);
    for (std::string line; std::getline(stream, line);) {
        Entry& entry = entries.emplace_back();
        entry.line = entries.size();
        entry.json = nlohmann::json::parse(line);
        const auto text = [&](const char* key) {
            const nlohmann::json& value = entry.json.at(key);
            return value.is_null() ? std::string() : value.get<std::string>();
        };
        entry.program = text("program");
        entry.operation = text("operation");
        entry.drug = text("drug");
        entry.lot = text("lot");
        entry.detail = text("detail");
        entry.pid = entry.json.at("pid").get<std::int64_t>();
        entry.boxes =
            entry.json.at("boxes").is_null() ? 0 : entry.json.at("boxes").get<std::int64_t>();
        if (!entry.json.at("left").is_null()) {
            entry.left = entry.json.at("left").get<std::int64_t>();
        }
    }
    return entries;
}

// The ledger played over the fixture's lots, entry by entry: each entry must
// find the lot it names as the entries before it left it, and each save's
// counts must be those of the lots so far. The lots it ends with.
Lots replay(const std::vector<Entry>& entries, Lots lots, std::size_t descriptions) {
    for (const Entry& e : entries) {
        SCOPED_TRACE("ledger line " + std::to_string(e.line) + ": " + e.json.dump());
        const std::pair<std::string, std::string> key{e.drug, e.lot};
        const auto found = lots.find(key);
        if (e.operation == "add-drug") {
            ++descriptions;
        } else if (e.operation == "add-lot") {
            EXPECT_EQ(found, lots.end()) << "added twice";
            EXPECT_GT(e.boxes, 0);
            EXPECT_EQ(e.left, e.boxes);
            lots[key] = e.boxes;
        } else if (e.operation == "sell" && !e.lot.empty()) {
            if (found == lots.end()) {
                ADD_FAILURE() << "sold from a lot that is not there";
                continue;
            }
            found->second += e.boxes;
            EXPECT_LT(e.boxes, 0);
            EXPECT_EQ(e.left, found->second);
            if (e.detail == "emptied") {
                EXPECT_EQ(found->second, 0);
                lots.erase(found);
            } else {
                EXPECT_GT(found->second, 0);
            }
        } else if (e.operation == "remove-lot") {
            if (found == lots.end()) {
                ADD_FAILURE() << "removed a lot that is not there";
                continue;
            }
            EXPECT_EQ(e.boxes, -found->second);
            lots.erase(found);
        } else if (e.operation == "arrange") {
            EXPECT_EQ(e.boxes, 0);
            EXPECT_TRUE(found != lots.end() && e.left == found->second);
        } else if (e.operation == "save") {
            EXPECT_EQ(e.json.at("descriptions"), descriptions);
            EXPECT_EQ(e.json.at("lots"), lots.size());
            EXPECT_EQ(e.json.at("total_boxes"), boxesOf(lots));
        } else if (e.operation == "sell" || e.operation == "not-merged") {
            EXPECT_EQ(e.boxes, 0); // a sale's shortfall, or a merge's difference
        } else if (e.operation != "opened") {
            ADD_FAILURE() << "an entry no run here makes";
        }
    }
    return lots;
}

std::vector<std::string> filesLike(const fs::path& folder, const std::regex& pattern) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (std::regex_match(entry.path().filename().string(), pattern)) {
            names.push_back(entry.path().filename().string());
        }
    }
    return names;
}

// The boxes of `pharmacy-db stock --format csv`, summed over its rows.
std::int64_t stockBoxes(const std::string& csv) {
    std::istringstream stream(csv);
    std::string line;
    std::getline(stream, line);
    EXPECT_EQ(line, "drug,lots,boxes,expired_boxes,earliest_expiration,laboratory\r");
    std::int64_t total = 0;
    while (std::getline(stream, line)) {
        std::vector<std::string> cells;
        std::istringstream row(line);
        for (std::string cell; std::getline(row, cell, ',');) {
            cells.push_back(cell);
        }
        EXPECT_EQ(cells.size(), 6U) << line;
        total += cells.size() > 2 ? std::stoll(cells[2]) : 0;
    }
    return total;
}

TEST(CountersAtOnce, EveryChangeIsInTheLedgerOnceAndTheBoxesAddUp) {
    // A counter that ends early fails the test at the answers typed to it,
    // rather than ending the test with SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    for (const unsigned seed : {1U, 2U, 3U, 4U, 5U}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        TemporaryDirectory work;
        const layout::Catalogue opening = fixture();
        writeFile(work / "pharmacy.cereal", layout::encode(opening));
        const auto db = [&work](const std::vector<std::string>& arguments) {
            return runCommand(PHARMACY_DB_PROGRAM, arguments, work.path());
        };

        KnownIds known;
        for (const auto& [lot, boxes] : lotsOf(opening)) {
            known[lot.first].push_back(lot.second);
        }
        std::vector<Counter> counters(counterCount);
        Lots received;
        for (int round = 0; round < rounds; ++round) {
            for (std::size_t run = 0; run < counterCount; ++run) {
                planRound(counters[run], run, round, random, known);
            }
            const std::string csv = delivery(round, random, received, known);
            // Each round's answers go to every counter at once; receive and
            // arrange run while the counters work through them.
            for (Counter& counter : counters) {
                if (!counter.program) {
                    counter.program = std::make_unique<RunningProgram>(work.path());
                }
                try {
                    counter.program->type(counter.input.back());
                } catch (const std::runtime_error&) {
                    ADD_FAILURE() << "a counter ended before round " << round;
                }
            }
            const std::string name = "round" + std::to_string(round) + ".csv";
            writeFile(work / name, csv);
            const ProgramRun receipt = db({"receive", name});
            EXPECT_EQ(receipt.exitStatus, 0) << receipt.err;
            EXPECT_TRUE(std::regex_match(
                receipt.err, std::regex(R"(Received \d+ lots? .* into pharmacy\.cereal\n)")))
                << receipt.err;
            const ProgramRun arranged = db({"arrange"});
            EXPECT_TRUE(arranged.exitStatus == 0 || arranged.exitStatus == 1) << arranged.err;
            // The next round starts once every counter has answered this one.
            for (Counter& counter : counters) {
                const std::size_t menus = counter.choices.size() + 1 - (round + 1 == rounds);
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
                while (menusIn(counter.program->outputSoFar()) < menus &&
                       std::chrono::steady_clock::now() < deadline) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            }
        }
        for (Counter& counter : counters) {
            counter.end = counter.program->finish(std::chrono::seconds(60));
            EXPECT_EQ(counter.end.exitStatus, 0)
                << "signal " << counter.end.signal << ", timed out " << counter.end.timedOut << "\n"
                << counter.end.err;
            EXPECT_EQ(counter.end.err.find("was not saved"), std::string::npos) << counter.end.err;
        }

        const std::string database = readFile(work / "pharmacy.cereal");
        const std::string ledger = readFile(work / "pharmacy.ledger");
        const std::string summary = ledgerSummary(ledger, database);
        for (const char* broken :
             {"chain broken", "cut line", "no entry", "is not of the database"}) {
            EXPECT_EQ(summary.find(broken), std::string::npos) << summary;
        }
        const std::vector<Entry> entries = entriesOf(ledger);
        ASSERT_FALSE(entries.empty());
        EXPECT_EQ(entries.front().operation, "opened");
        EXPECT_EQ(entries.front().json.at("total_boxes"), boxesOf(lotsOf(opening)));

        // Each counter's own entries, found by the pid of its first description's.
        std::map<std::string, std::vector<const Entry*>> addedDrugs;
        std::map<std::string, std::vector<const Entry*>> addedLots;
        for (const Entry& e : entries) {
            if (e.operation == "add-drug") {
                addedDrugs[e.drug].push_back(&e);
            } else if (e.operation == "add-lot") {
                addedLots[e.lot].push_back(&e);
            }
        }
        std::int64_t addedAtCounters = 0;
        std::int64_t takenAtCounters = 0;
        for (std::size_t run = 0; run < counterCount; ++run) {
            SCOPED_TRACE("counter " + std::to_string(run));
            const Counter& counter = counters[run];
            const auto& first = addedDrugs[counter.descriptions.front()];
            ASSERT_EQ(first.size(), 1U);
            const std::int64_t pid = first.front()->pid;
            for (const std::string& name : counter.descriptions) {
                const auto& added = addedDrugs[name];
                EXPECT_TRUE(added.size() == 1 && added.front()->pid == pid) << name;
            }
            for (const auto& [id, lot] : counter.lotsAdded) {
                const auto& added = addedLots[id];
                ASSERT_EQ(added.size(), 1U) << id;
                EXPECT_EQ(added.front()->program, "pharmacy");
                EXPECT_EQ(added.front()->pid, pid);
                EXPECT_EQ(added.front()->drug, lot.drug);
                EXPECT_EQ(added.front()->boxes, lot.boxes);
                addedAtCounters += lot.boxes;
            }
            // What its sales gave, less what its merges could not take, is
            // what its entries took; each merge line is one not-merged entry.
            const MergeLines told = mergeLinesOf(counter.end.err);
            std::int64_t given = 0;
            for (const std::int64_t boxes : boxesGiven(counter)) {
                given += boxes;
            }
            std::int64_t sold = 0;
            std::vector<std::string> notMerged;
            for (const Entry& e : entries) {
                if (e.pid == pid && e.operation == "sell") {
                    sold -= e.boxes;
                } else if (e.pid == pid && e.operation == "not-merged") {
                    notMerged.push_back(e.detail);
                }
            }
            EXPECT_EQ(sold, given - told.notTaken);
            EXPECT_EQ(notMerged, told.notMerged);
            takenAtCounters += given - told.notTaken;
        }
        std::int64_t receivedBoxes = 0;
        for (const auto& [lot, boxes] : received) {
            const auto& added = addedLots[lot.second];
            ASSERT_EQ(added.size(), 1U) << lot.second;
            EXPECT_EQ(added.front()->program, "pharmacy-db");
            EXPECT_EQ(added.front()->drug, lot.first);
            EXPECT_EQ(added.front()->boxes, boxes);
            receivedBoxes += boxes;
        }
        // No lot was added that no one here added.
        std::size_t lotsAdded = received.size();
        for (const Counter& counter : counters) {
            lotsAdded += counter.lotsAdded.size();
        }
        EXPECT_EQ(addedLots.size(), lotsAdded);

        // The ledger played over the opening lots ends with the file's lots.
        Catalogue pharmacy;
        ASSERT_EQ(loadDatabase(pharmacy, (work / "pharmacy.cereal").string()).outcome,
                  LoadOutcome::loaded);
        const Lots file = lotsOf(layout::catalogueOf(pharmacy));
        EXPECT_EQ(replay(entries, lotsOf(opening), opening.drugs.size()), file);
        std::int64_t removedBoxes = 0;
        for (const Entry& e : entries) {
            if (e.operation == "remove-lot") {
                removedBoxes -= e.boxes;
            }
        }
        const std::int64_t total = boxesOf(file);
        EXPECT_EQ(total, boxesOf(lotsOf(opening)) + receivedBoxes + addedAtCounters - removedBoxes -
                             takenAtCounters);
        const ProgramRun stock = db({"stock", "--format", "csv"});
        EXPECT_EQ(stock.exitStatus, 0);
        EXPECT_EQ(stockBoxes(stock.out), total);

        // Lots added at the counters go last whatever their dates: once
        // arranged, the file is clean.
        const ProgramRun before = db({"check", "--ledger", "--format", "csv"});
        std::istringstream findings(before.out);
        std::string line;
        std::getline(findings, line);
        while (std::getline(findings, line)) {
            EXPECT_EQ(line.rfind("sale-order,", 0), 0U) << line;
        }
        const ProgramRun arranged = db({"arrange"});
        EXPECT_TRUE(arranged.exitStatus == 0 || arranged.exitStatus == 1) << arranged.err;
        const ProgramRun check = db({"check", "--ledger", "--format", "csv"});
        EXPECT_EQ(check.out, "code,drug,lot,detail\r\n");
        EXPECT_EQ(check.exitStatus, 0);

        EXPECT_TRUE(filesLike(work.path(), std::regex(R"(pharmacy\.cereal\.tmp.*)")).empty());
        // No description was removed: every lot had a drug to go to.
        EXPECT_TRUE(filesLike(work.path(), std::regex(R"(pharmacy\.cereal\.unmerged-.*)")).empty());
    }
}

} // namespace
