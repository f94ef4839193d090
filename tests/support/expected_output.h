#pragma once

// The program's fixed texts as a user sees them, each with its line break,
// written out here from the menu's table rather than taken from the sources.

#include <string>

inline const std::string startQuestion =
    "Would you like to use the registered database (y/n) ? If the choice is 'no', the previous "
    "database will be overwritten if you save it when exitting the program.\n";

inline const std::string menu =
    "\n\n*******\n\nTALMERIX\n\n      Menu:\n"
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
    "\n (11) Quit without saving\n\n******\nPlease enter your choice here:\n";

inline const std::string closing = "Closing application\n";

// The three header lines of choices 0 and 4 (choice 0 adds two empty lines).
inline const std::string descriptionHeader =
    "Drug name \ncompositions \nform -- indications -- drug administration -- contraindications "
    "-- laboratory name -- laboratory address -- autorisation number -- first autorisation -- "
    "renew autorisation\n";
