/*
 * Runs the console program: it may load the saved catalogue, then repeats the menu until a choice
 * ends it. The one Pharmacy object is created in runPharmacy and passed by reference through
 * startUp and runMenu, so each operation sees what the earlier ones changed. A choice is an index
 * into choiceTable, whose row says what to run, whether to save and whether to stop. Exceptions
 * that reach runPharmacy become a message and exit code 1.
 */
#include "main.h"

#include "database.h"
#include "pharmacy.h"
#include "variables.h"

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
    void (*operation)(Pharmacy&);
    bool savesDatabase;
    bool endsLoop;
};

// Wraps a member function in a plain function, so that the constexpr table can hold ordinary
// function pointers; the call is fixed at compile time.
template <auto Operation> void run(Pharmacy& pharmacy) {
    (pharmacy.*Operation)();
}

// The position is the number the user types, so the rows must stay in the order of menuText; a new
// choice needs a change in both.
constexpr std::array<MenuChoice, 12> choiceTable{{
    /* 0 */ {&run<&Pharmacy::getDrugs>, false, false},
    /* 1 */ {&run<&Pharmacy::setDrugDescription>, false, false},
    /* 2 */ {&run<&Pharmacy::getDrugLots>, false, false},
    /* 3 */ {&run<&Pharmacy::getSpecificDrugLots>, false, false},
    /* 4 */ {&run<&Pharmacy::getLaboratoryDrug>, false, false},
    /* 5 */ {&run<&Pharmacy::addNewDrugLot>, false, false},
    /* 6 */ {&run<&Pharmacy::removeDrug>, false, false},
    /* 7 */ {&run<&Pharmacy::removeDrugLot>, false, false},
    /* 8 */ {&run<&Pharmacy::sellDrug>, false, false},
    /* 9 */ {nullptr, true, false},
    /* 10 */ {&run<&Pharmacy::saveStock>, true, true},
    /* 11 */ {nullptr, false, true},
}};

// A failed save loses nothing: the user is told and the menu comes back.
bool trySave(const Pharmacy& pharmacy) {
    try {
        saveDatabase(pharmacy);
        return true;
    } catch (const std::exception& error) {
        std::cerr << error.what() << '\n';
        std::cerr.flush();
        return false;
    }
}

void runMenu(Pharmacy& pharmacy) {
    std::string choiceWord;
    for (;;) {
        printLine(menuText);
        securisedGet(choiceWord);
        const std::int32_t choice = parseInteger(choiceWord);
        // Both ends are checked before the cast below: a negative number would become a huge
        // index.
        if (choice < 0 || choice >= static_cast<std::int32_t>(choiceTable.size())) {
            printLine("Enter a valid choice");
            continue;
        }
        const MenuChoice& row = choiceTable[static_cast<std::size_t>(choice)];
        if (row.operation != nullptr) {
            row.operation(pharmacy);
        }
        // The save comes after the operation, so it includes what that changed. For choice 10 a
        // failed save leaves `saved` false and the loop goes on, so the user can try again; choice
        // 11 saves nothing and returns at once; choice 9 returns to the menu either way.
        const bool saved = row.savesDatabase && trySave(pharmacy);
        if (row.endsLoop && (saved || !row.savesDatabase)) {
            return;
        }
    }
}

void startUp(Pharmacy& pharmacy) {
    printLine("Would you like to use the registered database (y/n) ? If the choice is 'no', the "
              "previous database will be overwritten if you save it when exitting the program.");
    std::string answer;
    readWord(answer);
    // Only the exact answer "y" loads the file, as the second operand is not evaluated otherwise;
    // after any other answer the menu starts without loading.
    if (answer == "y" && loadDatabase(pharmacy).outcome == LoadOutcome::fileMissing) {
        printLine("No database file found, the catalogue starts empty");
    }
}

} // namespace

int runPharmacy(CatalogueAtEnd atEnd) {
    try {
        Pharmacy pharmacy;
        startUp(pharmacy);
        runMenu(pharmacy);
        // Reached only when the menu ended normally; after an exception, `pharmacy` is destroyed
        // before the handler runs.
        if (atEnd == CatalogueAtEnd::leftToExit) {
            pharmacy.leaveCatalogueToExit();
        }
        return 0;
    } catch (const std::exception& error) {
        std::cerr << error.what() << '\n';
        std::cerr.flush();
        return 1;
    }
}
