// The menu program's run (runPharmacy): the start-up question and the load of
// the database file, then the menu loop over one table of the choices. The
// entry point, main(), is in main.cpp; the tests call runPharmacy itself.

#include "menu.h"

#include "console_readings.h"
#include "pharmacy.h"
#include "store/database_file.h"
#include "unsaved_changes.h"

#include <array>
#include <iostream>
#include <string_view>

namespace {

constexpr std::string_view menuText = "\n\n*******\n\nTALMERIX\n\n      Menu:\n"
                                      "\n (0) Print drug lists (by alphabetical order)"
                                      "\n (1) Add a new drug"
                                      "\n (2) Print all drug lots following expiration date"
                                      "\n (3) Print drug lots of specific drug"
                                      "\n (4) Print all drug from a specific laboratory"
                                      "\n (5) Add a new drug lot to a specific drug"
                                      "\n (6) Remove a drug"
                                      "\n (7) Remove drug lot"
                                      "\n (8) Sell drug"
                                      "\n (9) Save"
                                      "\n (10) Quit and save"
                                      "\n (11) Quit without saving\n\n******\nPlease enter your "
                                      "choice here:";

// One row of the menu: the catalogue operation it runs (none for 9 and 11),
// whether it then saves the database file, and whether the loop ends after it.
struct MenuChoice {
    void (*operation)(Pharmacy&) = nullptr;
    bool savesDatabase = false;
    bool endsLoop = false;
};

// The operations are const and non-const members, of different types; run<>
// makes each a plain function of one type, so the table is one array.
template <auto Operation> void run(Pharmacy& pharmacy) {
    (pharmacy.*Operation)();
}

constexpr std::array<MenuChoice, 12> choiceTable{{
    /* 0 */ {.operation = &run<&Pharmacy::getDrugs>},
    /* 1 */ {.operation = &run<&Pharmacy::setDrugDescription>},
    /* 2 */ {.operation = &run<&Pharmacy::getDrugLots>},
    /* 3 */ {.operation = &run<&Pharmacy::getSpecificDrugLots>},
    /* 4 */ {.operation = &run<&Pharmacy::getLaboratoryDrug>},
    /* 5 */ {.operation = &run<&Pharmacy::addNewDrugLot>},
    /* 6 */ {.operation = &run<&Pharmacy::removeDrug>},
    /* 7 */ {.operation = &run<&Pharmacy::removeDrugLot>},
    /* 8 */ {.operation = &run<&Pharmacy::sellDrug>},
    /* 9 */ {.savesDatabase = true},
    /* 10 */ {.operation = &run<&Pharmacy::saveStock>, .savesDatabase = true, .endsLoop = true},
    /* 11 */ {.endsLoop = true},
}};

// An error's message as one line on standard error.
void printError(const std::exception& error) {
    std::cerr << error.what() << '\n';
    std::cerr.flush();
}

// A failed save loses nothing: the user is told and the menu comes back.
void runMenu(Pharmacy& pharmacy, DatabaseFile& database) {
    std::string choiceWord;
    for (;;) {
        printLine(menuText);
        securisedGet(choiceWord);
        const std::int32_t choice = parseInteger(choiceWord);
        if (choice < 0 || choice >= static_cast<std::int32_t>(choiceTable.size())) {
            printLine("Enter a valid choice");
            continue;
        }
        const MenuChoice& row = choiceTable[static_cast<std::size_t>(choice)];
        if (row.operation != nullptr) {
            row.operation(pharmacy);
        }
        const bool saved = row.savesDatabase && database.save(pharmacy.catalogue());
        if (saved) {
            noteCatalogueSaved();
        }
        if (row.endsLoop && (saved || !row.savesDatabase)) {
            return;
        }
    }
}

void startUp(Pharmacy& pharmacy, DatabaseFile& database) {
    printLine("Would you like to use the registered database (y/n) ? If the choice is 'no', the "
              "previous database will be overwritten if you save it when exitting the program.");
    std::string answer;
    const bool answered = readWord(answer);
    if (answer != "y") {
        // Input that ended before any answer ends the run at the menu: nothing to warn of.
        if (answered) {
            database.startWithoutReading();
        }
    } else if (database.load(pharmacy.catalogue()).outcome == LoadOutcome::fileMissing) {
        printLine("No database file found, the catalogue starts empty");
    }
}

} // namespace

int runPharmacy(CatalogueAtEnd atEnd) {
    try {
        Pharmacy pharmacy;
        DatabaseFile database(databaseFileName, "pharmacy", std::cerr);
        startUp(pharmacy, database);
        runMenu(pharmacy, database);
        if (atEnd == CatalogueAtEnd::leftToExit) {
            pharmacy.catalogue().leaveCatalogueToExit();
        }
        return 0;
    } catch (const std::exception& error) {
        printError(error);
        return 1;
    }
}
