#pragma once

// The one table of pharmacy-db's commands (command_table.cpp), and what
// runs each: a family of commands a file.

#include "command_run.h"

#include <chrono>
#include <ostream>
#include <span>
#include <string_view>

// One row a command, in the order --help lists them: its name (after the
// group it belongs to), its help, its own options and what runs it. A group
// (no run) only gathers the commands named after it.
struct CommandRow {
    std::string_view group;
    std::string_view name;
    std::string_view help;
    void (*options)(CLI::App&, CommandArguments&) = nullptr;
    int (*run)(const CommandRun&) = nullptr;
};

extern const std::span<const CommandRow> commandTable;

struct WindowSales;

// listing_commands.cpp: the listings of the file's lots and drugs.
int runExpiring(const CommandRun& run);
void expiringOptions(CLI::App& command, CommandArguments& arguments);
int runLot(const CommandRun& run);
void lotOptions(CLI::App& command, CommandArguments& arguments);
int runStock(const CommandRun& run);
void stockOptions(CLI::App& command, CommandArguments& arguments);
int runExportLots(const CommandRun& run);
int runExportDrugs(const CommandRun& run);

// find.cpp: the drugs found by words.
int runFind(const CommandRun& run);
void findOptions(CLI::App& command, CommandArguments& arguments);

// check_command.cpp: the audit of the file and its ledger.
int runCheck(const CommandRun& run);
void checkOptions(CLI::App& command, CommandArguments& arguments);
// witness.cpp: check --witness, the ledger compared with the chain's copy.
int runWitness(const CommandRun& run);

// ledger_command.cpp: the ledger's entries, its head, an acknowledgement.
int runLedger(const CommandRun& run);
void ledgerOptions(CLI::App& command, CommandArguments& arguments);

// write_commands.cpp: the commands that write the database file.
int runReceiveCommand(const CommandRun& run);
void receiveOptions(CLI::App& command, CommandArguments& arguments);
int runImportDrugsCommand(const CommandRun& run);
void importDrugsOptions(CLI::App& command, CommandArguments& arguments);
int runArrangeCommand(const CommandRun& run);
int runCountCommand(const CommandRun& run);
void countOptions(CLI::App& command, CommandArguments& arguments);
void arrangeOptions(CLI::App& command, CommandArguments& arguments);

// reorder_command.cpp: how many boxes to order, from the ledger's sales.
int runReorder(const CommandRun& run);
void reorderOptions(CLI::App& command, CommandArguments& arguments);
// What reorder and report share: the options of the window and the rates
// (--history, --lead, --cover), and the usage error of a window of no day
// (a today before the ledger's first entry), whose status it returns.
void reorderWindowOptions(CLI::App& command, CommandArguments& arguments);
int windowWithoutDay(std::chrono::year_month_day today, const WindowSales& sales,
                     std::ostream& err);

// report_command.cpp: the page of the file and its ledger.
int runReport(const CommandRun& run);
void reportOptions(CLI::App& command, CommandArguments& arguments);

// remove.cpp: lots of one id taken out, with the reason.
int runRemoveCommand(const CommandRun& run);
void removeOptions(CLI::App& command, CommandArguments& arguments);

// chain_init.cpp: the chain's schema made in its PostgreSQL database.
int runChainInit(const CommandRun& run);
void chainToOption(CLI::App& command, CommandArguments& arguments);

// push.cpp: the branch's ledger lines, descriptions and lots sent to the chain.
int runPush(const CommandRun& run);
void pushOptions(CLI::App& command, CommandArguments& arguments);

// chain_queries.cpp: stock, lot and expiring over every branch in the chain's database.
int runChainStock(const CommandRun& run);
void chainStockOptions(CLI::App& command, CommandArguments& arguments);
int runChainLot(const CommandRun& run);
void chainLotOptions(CLI::App& command, CommandArguments& arguments);
int runChainExpiring(const CommandRun& run);
void chainExpiringOptions(CLI::App& command, CommandArguments& arguments);
