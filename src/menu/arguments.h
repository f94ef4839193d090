#pragma once

// The menu program's command line: without arguments it runs the menu;
// --help and --version print and exit; anything else is a usage error.

#include <optional>
#include <span>

// The exit status when `arguments` (the program's name left out) end the run
// before the menu: 0 after --help or --version (2 when standard output takes
// nothing), 2 after a usage error, told in one line on standard error. None
// when there are no arguments and the menu runs.
std::optional<int> handleArguments(std::span<const char* const> arguments);
