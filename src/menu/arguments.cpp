/*
 * Settles, before the menu starts, what the command line asks for. A lone known option prints its
 * text on standard output, and any other argument gets one line on standard error. Both give an
 * exit status; an empty list gives none.
 */
#include "arguments.h"

#include "base/write_all.h"

#include <string>
#include <string_view>
#include <unistd.h>

#ifndef PHARMACY_VERSION
#define PHARMACY_VERSION "unknown"
#endif

namespace {

const char* const menuUsage =
    "Usage: pharmacy [--help | --version]\n"
    "Keeps the drug stock of one pharmacy through a numbered menu on standard output\n"
    "and answers typed on standard input; the catalogue is saved in pharmacy.cereal\n"
    "in the working directory. See pharmacy(1).\n";

} // namespace

std::optional<int> handleArguments(std::span<const char* const> arguments) {
    if (arguments.empty()) {
        return std::nullopt;
    }
    const std::string_view first = arguments.front();
    if (arguments.size() == 1 && (first == "--help" || first == "--version")) {
        const std::string text = first == "--help"
                                     ? std::string(menuUsage)
                                     : std::string("pharmacy ") + PHARMACY_VERSION + "\n";
        return writeAll(STDOUT_FILENO, text) ? 0 : 2;
    }
    // A single argument that gets here is itself unknown; with more, the second is named, so
    // "--help now" reports "now".
    const std::string_view unexpected = arguments.size() == 1 ? first : arguments[1];
    const std::string message =
        "pharmacy: unexpected argument: " + std::string(unexpected) + " (try 'pharmacy --help')\n";
    // A failed write changes nothing here: the status is 2 either way.
    writeAll(STDERR_FILENO, message);
    return 2;
}
