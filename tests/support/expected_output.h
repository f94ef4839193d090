#pragma once

// The program's fixed texts as a user sees them, each with its line break,
// written out here from the menu's table rather than taken from the sources.

#include <cstdint>
#include <regex>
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

// The error line of a run that meets the end of input where it reads a choice.
inline const std::string streamClosed = "Stream has been closed\n";

// After a read that failed with input left, before the question comes again.
inline const std::string retryMessage = "Invalid enter, write again\n";

// Choice 10, once the out-of-stock report is written.
inline const std::string reportWritten = "Out of stock file has been set up\n";

// The two prompts of each pass of the composition loop of choice 1, and the
// prompt for an element's quantity.
inline const std::string compositionPassPrompts =
    "enter q instead of name composition if you want to leave the loop of new composition "
    "element\nEnter composition element :\n";
inline const std::string quantityPrompt = "Enter quantity element (integer only) :\n";

// The prompts of choice 1 after the composition loop, in the order they come.
inline const std::string promptsAfterComposition =
    "Enter drug indications\n"
    "Enter drug administration separated by ';'\n"
    "Enter drug contraindications separated by ';'\n"
    "Enter laboratory name\n"
    "Enter laboratory address\n"
    "Enter autorisation number\n"
    "Please enter first autorisation date yyyy/mm/dd (example : 0010/01/01)\n"
    "Please enter renew autorisation date yyyy/mm/dd (example : 0010/01/01)\n";

// The three header lines of choices 0 and 4 (choice 0 adds two empty lines).
inline const std::string descriptionHeader =
    "Drug name \ncompositions \nform -- indications -- drug administration -- contraindications "
    "-- laboratory name -- laboratory address -- autorisation number -- first autorisation -- "
    "renew autorisation\n";

// What a run that starts without reading the database file says when a file
// is at its name.
inline const std::string notReadNotice =
    "pharmacy.cereal exists and was not read; saving will replace it (the previous file is kept "
    "as a backup)\n";

// The read error of a load, without its line break.
inline std::string readError(std::uint64_t asked, std::uint64_t obtained) {
    return "Failed to read " + std::to_string(asked) + " bytes from input stream! Read " +
           std::to_string(obtained);
}

// The lock file a run leaves beside the database file: the record of the last
// save and that of the last menu run, 64 bytes each, "process P user U since
// T" padded with spaces, or only spaces where none was written, each ending
// in a line break; then, once a save was made under it, "saves N" padded the
// same way, and a record of 192 bytes of the file that save left ("file DEV
// INO SIZE MTIME CTIME SHA256").
inline bool isLockFile(const std::string& bytes) {
    static const std::regex record("(process \\d+ user \\d+ since \\d+ *| *)\n");
    static const std::regex count("saves \\d+ *\n");
    static const std::regex saved(
        "(file \\d+ \\d+ \\d+ \\d+\\.\\d+ \\d+\\.\\d+ [0-9a-f]{64})? *\n");
    return (bytes.size() == 128 || bytes.size() == 192 || bytes.size() == 384) &&
           std::regex_match(bytes.substr(0, 64), record) &&
           std::regex_match(bytes.substr(64, 64), record) &&
           (bytes.size() == 128 || std::regex_match(bytes.substr(128, 64), count)) &&
           (bytes.size() < 384 || std::regex_match(bytes.substr(192), saved));
}
