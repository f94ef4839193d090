#include "command_table.h"

namespace {

constexpr CommandRow rows[] = {
    {"", "expiring",
     "Lots that expire within DAYS days, or have expired, soonest first; then every lot whose "
     "expiration date cannot be read (status bad-date). Columns: "
     "status,days_left,expiration,drug,lot,boxes,laboratory",
     expiringOptions, runExpiring},
    {"", "lot",
     "Every lot whose id is ID, across all drugs, for a recall. Columns: "
     "drug,lot,manufacture,expiration,boxes,sale_order,laboratory,authorisation",
     lotOptions, runLot},
    {"", "stock",
     "Lots and boxes of each drug, or of the first drug named NAME; expired_boxes: those of "
     "the lots expired by today, which the menu's sale passes over. Columns: "
     "drug,lots,boxes,expired_boxes,earliest_expiration,laboratory",
     stockOptions, runStock},
    {"", "find",
     "The drugs whose name, composition, laboratory or form hold words beginning with every "
     "word of TEXT, without case or accents; those found by name first. Columns: "
     "drug,form,lots,boxes,expired_boxes,earliest_expiration,laboratory,matched",
     findOptions, runFind},
    {"", "reorder",
     "How many boxes of each drug to order: the boxes its sales took a day over the last "
     "--history days (the ledger's sell entries), against its stock that will sell before it "
     "expires; the drugs that sold and have something to order, the soonest sold out first. "
     "Columns: drug,sold,per_day,usable_boxes,will_expire,days_left,order",
     reorderOptions, runReorder},
    {"", "check",
     "Audits the file, one finding a line. Columns: code,drug,lot,detail. Codes: "
     "unsorted-catalogue, duplicate-name, duplicate-lot, lot-name-mismatch, negative-boxes, "
     "bad-date, expiry-before-manufacture, expired-with-stock, sale-order, trailing-bytes, "
     "invalid-utf8, ledger-broken, ledger-mismatch, ledger-missing, ledger-gap, ledger-balance, "
     "ledger-cut, ledger-outside-change; "
     "a ledger finding of an acknowledged line is left out, and said on standard error. With "
     "--witness, only the ledger against the chain's copy of this branch's lines: "
     "ledger-rewritten",
     checkOptions, runCheck},
    {"", "arrange",
     "Puts the lots of every drug, or of the first drug named NAME, in expiration order, so "
     "that the menu sells first what expires first; through the menu's save, onto which an "
     "open menu run's next save merges",
     arrangeOptions, runArrangeCommand},
    {"", "export", "Every lot, or every drug"},
    {"export", "lots",
     "Every lot in catalogue order. Columns: drug,lot,manufacture,expiration,boxes", nullptr,
     runExportLots},
    {"export", "drugs",
     "Every drug in catalogue order. Columns: name,form,composition,indications,administration,"
     "contraindications,laboratory,laboratory_address,authorisation,first_authorisation,renewal,"
     "lots,boxes",
     nullptr, runExportDrugs},
    {"", "ledger",
     "The stock ledger's entries in order: who changed what and when. Columns: "
     "time,user,program,pid,operation,drug,lot,boxes,left,detail; or, with --acknowledge, "
     "an entry that acknowledges a line's findings",
     ledgerOptions, runLedger},
    {"", "report",
     "Writes FILE, one HTML page for the screen and for A4: the lots expired or expiring within "
     "90 days, what to order (as reorder), the drugs without lots, a chart of the boxes the ten "
     "drugs sold most held each day, the ledger's last seven days and what check --ledger "
     "finds; each list its first 50 rows. Reads the database file and its ledger only.",
     reportOptions, runReport},
    {"", "receive",
     "Adds one lot a row of FILE (CSV), its columns by name: drug,lot,manufacture,expiration,"
     "boxes; dates yyyy/mm/dd, dd/mm/yyyy or yyyy-mm-dd; every row checked before any is "
     "written, a lot expired by today refused. Writes the database file.",
     receiveOptions, runReceiveCommand},
    {"", "count",
     "A stock-take. With --sheet, the count sheet of every lot, or of the first drug named "
     "NAME: drug,lot,expiration,expected,counted,counted_at,as_of. With FILE (CSV), the sheet "
     "filled in: each counted lot takes the boxes counted, less what was sold since counted_at "
     "and plus what came; every row checked before any is written. Writes the database file.",
     countOptions, runCountCommand},
    {"", "remove",
     "Removes every lot whose id is ID, across all drugs or of the first drug named NAME, "
     "giving the reason (recall, expired, damaged, returned, lost or other) that the ledger "
     "keeps. Writes the database file.",
     removeOptions, runRemoveCommand},
    {"", "import", "import drugs FILE: adds drug descriptions"},
    {"import", "drugs",
     "Adds one description a row of FILE (CSV), in the columns of export drugs (lots and boxes "
     "ignored); starts a database file where there is none. Writes the database file.",
     importDrugsOptions, runImportDrugsCommand},
    {"", "push",
     "Sends the ledger lines the chain's PostgreSQL database has not got yet, then the "
     "branch's descriptions and lots, in one transaction; --branch NAME names the branch at its "
     "first push. Refused where check --ledger finds the ledger broken or the file not its last "
     "save's.",
     pushOptions, runPush},
    {"", "chain",
     "chain init: the chain's PostgreSQL database, which every branch pushes to; chain stock, "
     "chain lot, chain expiring: what it holds of every branch"},
    {"chain", "init",
     "Creates schema pharmacy_chain (its tables and row-level security policies) in the chain's "
     "PostgreSQL database, as the role that is to own it; once.",
     chainToOption, runChainInit},
    {"chain", "stock",
     "stock over every branch in the chain's database, as each branch last pushed it. Columns: "
     "branch,drug,lots,boxes,expired_boxes,earliest_expiration,laboratory",
     chainStockOptions, runChainStock},
    {"chain", "lot",
     "lot over every branch in the chain's database: where lot ID is across the chain. "
     "Columns: branch,drug,lot,manufacture,expiration,boxes,sale_order,laboratory,authorisation",
     chainLotOptions, runChainLot},
    {"chain", "expiring",
     "expiring over every branch in the chain's database, soonest first across the chain. "
     "Columns: branch,status,days_left,expiration,drug,lot,boxes,laboratory",
     chainExpiringOptions, runChainExpiring},
};

} // namespace

constinit const std::span<const CommandRow> commandTable(rows);
