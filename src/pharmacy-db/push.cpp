// push: what check --ledger vouches for, sent to the chain's database. The
// ledger and the file are read under the readers' lock; the lines go by COPY
// in blocks as they are read again; one transaction holds the whole push, so
// that an interrupted one leaves the database as it was.
#include "push.h"

#include "base/local_time.h"
#include "chain_database.h"
#include "command_table.h"
#include "copy_binary.h"
#include "copy_text.h"
#include "ledger_check.h"
#include "ledger_lines.h"
#include "program_name.h"
#include "push_stock.h"
#include "store/ledger_file.h"
#include "store/save_lock.h"
#include "text.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>
#include <sstream>

void (*pushBlockSent)(std::uint64_t linesSent) = nullptr;

namespace {

constexpr std::size_t copyBlockBytes = std::size_t{64} << 10;

std::string countOf(std::uint64_t count, std::string_view one, std::string_view many) {
    return std::to_string(count) + ' ' + std::string(count == 1 ? one : many);
}

// The local date of a moment the server gives in seconds since the epoch.
std::string localDate(std::string_view seconds) {
    long long moment = 0;
    std::from_chars(seconds.data(), seconds.data() + seconds.size(), moment);
    const std::tm local = localTime(static_cast<std::time_t>(moment));
    char date[16];
    std::strftime(date, sizeof date, "%Y/%m/%d", &local);
    return date;
}

// What the branch's folder holds, read under the readers' lock: the ledger
// as check reads it, the SHA-256 of its first line, and the file's stock.
struct Folder {
    std::uint64_t lines = 0;
    std::string head;
    std::string firstLine;
    std::string fileSha256;
    PushedStock stock;
};

// The folder read, or none with the refusal said.
std::optional<Folder> readFolder(const CommandRun& run) {
    const std::string& file = run.settings.file;
    const ReadLock lock(file);
    LedgerCheck check(file, true);
    std::ostringstream acknowledged; // of findings that do not stop a push
    for (const LedgerFinding& finding : check.findings(acknowledged)) {
        if (finding.code == "ledger-broken" || finding.code == "ledger-missing") {
            run.err << programName << ": check --ledger finds " << finding.code << ": "
                    << finding.detail << "; nothing was pushed\n";
            return std::nullopt;
        }
        if (finding.code == "ledger-mismatch") {
            run.err << programName << ": check --ledger finds ledger-mismatch: the file is not "
                    << "the one the ledger's last save names (" << finding.detail
                    << "); nothing was pushed\n";
            return std::nullopt;
        }
    }
    const LedgerReading& reading = *check.ledgerReading();
    Folder folder{reading.lines, reading.head, {}, *reading.lastSaveSha256, {}};
    readLedgerLines(ledgerFileName(file), 1, [&](const LedgerLine& line) {
        folder.firstLine = line.sha256;
        return true;
    });
    if (!run.visit(folder.stock)) {
        return std::nullopt;
    }
    return folder;
}

// One push, in one transaction: each step returns 0 to go on, or the status
// of its refusal, which it has said.
class Push {
public:
    Push(const CommandRun& run, const PgConnection& chain, Folder& folder)
        : run(run), chain(chain), folder(folder) {}

    // Says why, with "; nothing was pushed"; status 2.
    int refuse(const std::string& reason) const {
        run.err << programName << ": " << reason << "; nothing was pushed\n";
        return 2;
    }
    // A statement that did not succeed: the connection lost, or the refusal.
    int failed(const PgResult& result) const {
        if (chain.lost()) {
            return refuse("the connection to the chain's database was lost (" + chain.lastError() +
                          ")");
        }
        return refuse("the chain's database refused the push (" + result.error() + ")");
    }

    int go() {
        if (const PgResult begun = chain.exec("BEGIN ISOLATION LEVEL READ COMMITTED");
            !begun.ok()) {
            return failed(begun);
        }
        std::string error;
        const std::optional<int> version = chainVersionOf(chain, error);
        if (!error.empty()) {
            return refuse("the chain's database refused the push (" + error + ")");
        }
        if (!version) {
            return refuse("the chain's database has no schema pharmacy_chain: run pharmacy-db "
                          "chain init there first");
        }
        if (*version != chainSchemaVersion) {
            return refuse("schema pharmacy_chain is at version " + std::to_string(*version) +
                          ", which this program does not know (it reads version " +
                          std::to_string(chainSchemaVersion) + ")");
        }
        std::optional<std::string> known;
        if (const int status = lookUp(known); status != 0) {
            return status;
        }
        const std::optional<std::string> given = run.arguments.pushBranch.given();
        if (!known && !given) {
            return refuse("this ledger has not been pushed before: name its branch with "
                          "--branch NAME");
        }
        branch = known ? *known : *given;
        if (const int status = lock(); status != 0) {
            return status;
        }
        // Another push may have named the branch while this one waited.
        if (const int status = lookUp(known); status != 0) {
            return status;
        }
        if (known) {
            branch = *known;
            return pushAgain(given);
        }
        return firstPush(*given);
    }

private:
    int lookUp(std::optional<std::string>& known) const {
        const PgParameter sha[] = {folder.firstLine};
        const PgResult found = chain.exec(
            "SELECT branch FROM pharmacy_chain.branches WHERE first_line_sha256 = $1", sha);
        if (!found.ok()) {
            return failed(found);
        }
        known = found.rows() > 0 ? found.value(0, 0) : std::nullopt;
        return 0;
    }

    // One push of a branch at a time: the second waits a bounded time.
    int lock() const {
        const std::string wait = "SET LOCAL lock_timeout = '" + std::string(pushLockWait) + "'";
        if (const PgResult set = chain.exec(wait); !set.ok()) {
            return failed(set);
        }
        const PgParameter key[] = {"pharmacy_chain push " + folder.firstLine};
        const PgResult locked =
            chain.exec("SELECT pg_advisory_xact_lock(hashtextextended($1, 0))", key);
        if (!locked.ok() && locked.sqlState() == "55P03") {
            return refuse("another push of " + branch + " is under way");
        }
        if (!locked.ok()) {
            return failed(locked);
        }
        if (const PgResult reset = chain.exec("SET LOCAL lock_timeout = 0"); !reset.ok()) {
            return failed(reset);
        }
        return 0;
    }

    int firstPush(const std::string& name) {
        const PgParameter named[] = {name};
        const PgResult holder =
            chain.exec("SELECT 1 FROM pharmacy_chain.branches WHERE branch = $1", named);
        if (!holder.ok()) {
            return failed(holder);
        }
        if (holder.rows() > 0) {
            return refuse("the chain has another branch named " + name);
        }
        const PgParameter row[] = {name, folder.firstLine};
        const PgResult added = chain.exec(
            "INSERT INTO pharmacy_chain.branches (branch, first_line_sha256) VALUES ($1, $2)", row);
        if (!added.ok() && added.sqlState() == "23505") {
            return refuse("the chain has another branch named " + name);
        }
        if (!added.ok()) {
            return failed(added);
        }
        return send(0, {}, {});
    }

    int pushAgain(const std::optional<std::string>& given) {
        const PgParameter named[] = {branch};
        const PgResult last = chain.exec(
            "SELECT l.line, l.sha256, extract(epoch FROM p.pushed_at)::bigint FROM "
            "pharmacy_chain.ledger_lines l LEFT JOIN pharmacy_chain.pushes p ON p.push = l.push "
            "WHERE l.branch = $1 ORDER BY l.line DESC LIMIT 1",
            named);
        if (!last.ok()) {
            return failed(last);
        }
        std::uint64_t pushed = 0;
        std::string sha;
        std::string day = "an unknown day";
        if (last.rows() > 0) {
            const std::string_view digits = last.text(0, 0);
            std::from_chars(digits.data(), digits.data() + digits.size(), pushed);
            sha = last.text(0, 1);
            if (!last.isNull(0, 2)) {
                day = localDate(last.text(0, 2));
            }
        }
        renamed = given && *given != branch ? given : std::nullopt;
        return send(pushed, sha, day);
    }

    // Reads the ledger again, from line 1: the line last pushed must be
    // there, the same; the lines after it go by COPY, up to what check read.
    int send(std::uint64_t pushed, const std::string& pushedSha, const std::string& day) {
        const std::uint64_t through = std::max(folder.lines, pushed);
        bool differs = false; // at the line last pushed
        bool changed = false; // since check read the ledger
        std::uint64_t read = 0;
        int status = 0;
        const LedgerLinesEnd end = readLedgerLines(
            ledgerFileName(run.settings.file), through, [&](const LedgerLine& line) {
                read = line.number;
                if (!line.chained || (line.number == folder.lines && line.sha256 != folder.head)) {
                    // Past what check read, a break is the pushed line's loss.
                    (line.number <= folder.lines ? changed : differs) = true;
                    return false;
                }
                if (line.number == pushed && line.sha256 != pushedSha) {
                    differs = true;
                    return false;
                }
                // A branch named otherwise is only compared: refused below.
                if (line.number <= pushed || line.number > folder.lines || renamed) {
                    return true;
                }
                status = sendLine(line, pushed);
                return status == 0;
            });
        if (status != 0) {
            return status;
        }
        if (end == LedgerLinesEnd::failed) {
            return refuse("the ledger could not be read again (" +
                          std::string(std::strerror(errno)) + ")");
        }
        if (changed || (end == LedgerLinesEnd::shorter && read < folder.lines)) {
            return refuse("the ledger changed while it was being pushed");
        }
        if (renamed) {
            return refuse(differs || read < pushed
                              ? "this ledger begins as branch " + branch +
                                    "'s but then differs from it: a folder copied from " + branch +
                                    " is no branch of its own"
                              : "this ledger is branch " + branch +
                                    "'s, named at its first push; a branch is named once");
        }
        if (differs || read < pushed) {
            return refuse("the ledger no longer holds line " + std::to_string(pushed) + " that " +
                          branch + " pushed on " + day + ": it was rewritten or replaced");
        }
        if (copying == 0) {
            chain.exec("ROLLBACK");
            run.err << branch << " is up to date\n";
            return 0;
        }
        if (const int sent = endCopy("ledger_lines"); sent != 0) {
            return sent;
        }
        if (const int stock = sendStock(); stock != 0) {
            return stock;
        }
        if (const PgResult committed = chain.exec("COMMIT"); !committed.ok()) {
            return failed(committed);
        }
        run.err << "Pushed " << countOf(copying, "ledger line", "ledger lines") << " and "
                << countOf(static_cast<std::uint64_t>(folder.stock.totals().lots), "lot", "lots")
                << " of " << branch << '\n';
        return 0;
    }

    // The first line sent opens the push: its row, then the COPY.
    int sendLine(const LedgerLine& line, std::uint64_t pushed) {
        if (copying == 0) {
            const CatalogueTotals& totals = folder.stock.totals();
            const PgParameter row[] = {branch,
                                       std::to_string(pushed + 1),
                                       std::to_string(folder.lines),
                                       folder.head,
                                       folder.fileSha256,
                                       std::to_string(totals.descriptions),
                                       std::to_string(totals.lots),
                                       std::to_string(totals.boxes)};
            const PgResult added =
                chain.exec("INSERT INTO pharmacy_chain.pushes (branch, first_line, last_line, "
                           "head_sha256, file_sha256, descriptions, lots, boxes) VALUES ($1, $2, "
                           "$3, $4, $5, $6, $7, $8) RETURNING push",
                           row);
            if (!added.ok()) {
                return failed(added);
            }
            const std::string_view number = added.text(0, 0);
            std::from_chars(number.data(), number.data() + number.size(), pushNumber);
            if (const int started = startCopy("ledger_lines"); started != 0) {
                return started;
            }
        }
        const LedgerRecord& record = *line.record;
        const LedgerEntry& entry = record.entry;
        CopyBinaryRow row(rows, 21);
        row.text(branch)
            .integer(static_cast<std::int64_t>(line.number))
            .text(line.text)
            .text(line.sha256)
            .text(record.prev)
            .text(record.stamp.time)
            .timestamp(record.stamp.time)
            .text(record.stamp.user)
            .text(record.stamp.program)
            .integer(record.stamp.pid)
            .text(entry.operation)
            .optionalText(entry.drug)
            .optionalText(entry.lot)
            .integer(entry.boxes)
            .integer(entry.left)
            .optionalText(entry.detail)
            .optionalText(entry.sha256);
        if (entry.totals) {
            row.integer(entry.totals->descriptions)
                .integer(entry.totals->lots)
                .integer(entry.totals->boxes);
        } else {
            row.null().null().null();
        }
        row.integer(pushNumber);
        ++copying;
        return rows.size() >= copyBlockBytes ? flush() : 0;
    }

    // The server takes no COPY into a table under row-level security from
    // a role bound by it: the descriptions and lots go into a temporary
    // table of the same columns, then into theirs by one INSERT that the
    // policies check. The ledger lines, many more, go straight into theirs,
    // whose trigger checks them.
    static bool staged(const std::string& table) { return table != "ledger_lines"; }

    int startCopy(const std::string& table) {
        if (staged(table)) {
            const PgResult made = chain.exec("CREATE TEMPORARY TABLE pushed_" + table + " (LIKE " +
                                             "pharmacy_chain." + table + ") ON COMMIT DROP");
            if (!made.ok()) {
                return failed(made);
            }
        }
        // The ledger's lines in COPY's binary format, which the server
        // reads faster; the few rows of the stock in its text format.
        const PgResult started = chain.exec(
            staged(table) ? "COPY pg_temp.pushed_" + table + " FROM STDIN"
                          : "COPY pharmacy_chain." + table + " FROM STDIN (FORMAT binary)");
        if (!started.copyIn()) {
            return failed(started);
        }
        if (!staged(table)) {
            appendCopyBinaryHeader(rows);
        }
        return 0;
    }

    int flush() {
        if (!rows.empty() && !chain.putCopyData(rows)) {
            return failed(chain.endCopy("the push could not go on"));
        }
        rows.clear();
        if (pushBlockSent != nullptr) {
            pushBlockSent(copying);
        }
        return 0;
    }

    int endCopy(const std::string& table) {
        if (!staged(table)) {
            appendCopyBinaryTrailer(rows);
        }
        if (!rows.empty() && !chain.putCopyData(rows)) {
            return failed(chain.endCopy("the push could not go on"));
        }
        rows.clear();
        if (const PgResult ended = chain.endCopy(); !ended.ok()) {
            return failed(ended);
        }
        if (!staged(table)) {
            return 0;
        }
        const PgResult moved = chain.exec("INSERT INTO pharmacy_chain." + table +
                                          " SELECT * FROM pg_temp.pushed_" + table);
        return moved.ok() ? 0 : failed(moved);
    }

    // The branch's descriptions and lots, replaced whole.
    int sendStock() {
        const PgParameter named[] = {branch};
        if (const PgResult removed =
                chain.exec("DELETE FROM pharmacy_chain.descriptions WHERE branch = $1", named);
            !removed.ok()) {
            return failed(removed);
        }
        if (const int sent = sendRows("descriptions", folder.stock.descriptionRows()); sent != 0) {
            return sent;
        }
        return sendRows("lots", folder.stock.lotRows());
    }

    // The rows of the stock, the branch's name put before each.
    int sendRows(const std::string& table, const std::string& made) {
        if (const int started = startCopy(table); started != 0) {
            return started;
        }
        std::string prefix;
        CopyRow(prefix).text(branch);
        prefix.back() = '\t';
        for (std::size_t start = 0; start < made.size();) {
            const std::size_t end = made.find('\n', start) + 1;
            rows.append(prefix).append(made, start, end - start);
            start = end;
            if (rows.size() >= copyBlockBytes) {
                if (!chain.putCopyData(rows)) {
                    return failed(chain.endCopy("the push could not go on"));
                }
                rows.clear();
            }
        }
        return endCopy(table);
    }

    const CommandRun& run;
    const PgConnection& chain;
    Folder& folder;
    std::string branch;
    std::optional<std::string> renamed; // a --branch other than the name it has
    std::uint64_t copying = 0;          // ledger lines sent
    std::int64_t pushNumber = 0;
    std::string rows; // the block of COPY rows being made
};

} // namespace

bool isBranchName(std::string_view name) {
    const auto characters = std::ranges::count_if(
        name, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
    return characters >= 1 && characters <= 64 && isValidUtf8(name) && !holdsControlCharacter(name);
}

int runPush(const CommandRun& run) {
    if (const auto given = run.arguments.pushBranch.given(); given && !isBranchName(*given)) {
        run.err << programName << ": a branch's name is 1 to 64 characters of UTF-8 text, none "
                << "of them a control character; nothing was pushed\n";
        return 2;
    }
    std::optional<Folder> folder = readFolder(run);
    if (!folder) {
        return 2;
    }
    const std::optional<PgConnection> chain = connectToChain(run, "pushed");
    if (!chain) {
        return 2;
    }
    return Push(run, *chain, *folder).go();
}

void pushOptions(CLI::App& command, CommandArguments& arguments) {
    chainToOption(command, arguments);
    arguments.pushBranch.option =
        command
            .add_option("--branch", arguments.pushBranch.value,
                        "The branch's name, given at its first push (and, if at all, the "
                        "same later)")
            ->type_name("NAME");
}
