// check --witness: the local ledger compared, line by line, with the lines
// the chain's database holds of this branch. The ledger is read in blocks
// as check --ledger reads it, the chain's lines through a cursor, a block of
// them at a time: neither is ever held whole.
#include "base/local_time.h"
#include "chain_database.h"
#include "chain_rows.h"
#include "command_table.h"
#include "ledger_lines.h"
#include "program_name.h"
#include "report_columns.h"
#include "store/ledger_file.h"
#include "store/save_lock.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>
#include <deque>
#include <limits>

namespace {

// How many of the chain's lines one FETCH brings.
constexpr std::string_view fetchBlock = "FETCH 8192 FROM witnessed";

// The local date of a moment the server gives in seconds since the epoch.
std::string localDateOf(std::string_view seconds) {
    const std::time_t moment = integerOf(seconds);
    const std::tm local = localTime(moment);
    char date[16];
    std::strftime(date, sizeof date, "%Y/%m/%d", &local);
    return date;
}

std::string linesOf(std::uint64_t count) {
    return std::to_string(count) + (count == 1 ? " line" : " lines");
}

// A line the chain's database holds: its place and its SHA-256.
struct WitnessedLine {
    std::uint64_t line = 0;
    std::string sha256;
};

class Witness {
public:
    Witness(const CommandRun& run, const PgConnection& chain, std::string branch)
        : run(run), chain(chain), branch(std::move(branch)) {}

    // Status 0 clean, 1 a finding, 2 where the chain's database failed.
    int compare(const std::string& ledger) {
        const PgParameter named[] = {branch};
        if (const PgResult declared =
                chain.exec("DECLARE witnessed NO SCROLL CURSOR FOR SELECT line, sha256 FROM "
                           "pharmacy_chain.ledger_lines WHERE branch = $1 ORDER BY line",
                           named);
            !declared.ok()) {
            return chainReadFailed(run, chain, declared);
        }
        std::uint64_t local = 0;
        std::optional<std::uint64_t> differs;
        const LedgerLinesEnd end = readLedgerLines(
            ledger, std::numeric_limits<std::uint64_t>::max(), [&](const LedgerLine& line) {
                local = line.number;
                const WitnessedLine* held = next();
                if (held == nullptr) {
                    return !failed; // not pushed yet: counted, read on
                }
                if (held->line != line.number || held->sha256 != line.sha256) {
                    differs = line.number;
                    return false;
                }
                ++matched;
                pending.pop_front();
                return true;
            });
        if (failed) {
            return 2;
        }
        if (end == LedgerLinesEnd::failed) {
            run.err << programName << ": " << ledger << " could not be read ("
                    << std::strerror(errno) << "); nothing was checked\n";
            return 2;
        }
        if (differs) {
            return finding("line " + std::to_string(*differs) + ": not the line " +
                           std::to_string(*differs) + " that " + branch + " pushed on " +
                           pushDay(*differs) + ": the ledger was rewritten from there");
        }
        if (next() != nullptr) {
            // The ledger ends below what was pushed: the last line pushed names it.
            const PgParameter named[] = {branch};
            const PgResult last = chain.exec(
                "SELECT max(line) FROM pharmacy_chain.ledger_lines WHERE branch = $1", named);
            if (!last.ok()) {
                return chainReadFailed(run, chain, last);
            }
            const auto pushed = static_cast<std::uint64_t>(integerOf(last.text(0, 0)));
            return finding("line " + std::to_string(pushed) + ": the ledger no longer holds line " +
                           std::to_string(pushed) + " that " + branch + " pushed on " +
                           pushDay(pushed) + ": it ends at line " + std::to_string(local));
        }
        if (failed) {
            return 2; // the fetch that looked past the ledger's end
        }
        if (local > matched) {
            run.err << linesOf(local - matched) << " not pushed yet\n";
        }
        run.write(findingColumns(), std::vector<Finding>{});
        return 0;
    }

private:
    // The chain's next line, fetched a block at a time; none past its last
    // (or where the fetch failed, `failed` set and told).
    const WitnessedLine* next() {
        if (pending.empty() && !exhausted && !failed) {
            const PgResult fetched = chain.exec(std::string(fetchBlock));
            if (!fetched.ok()) {
                chainReadFailed(run, chain, fetched);
                failed = true;
                return nullptr;
            }
            for (int row = 0; row < fetched.rows(); ++row) {
                pending.push_back({static_cast<std::uint64_t>(integerOf(fetched.text(row, 0))),
                                   std::string(fetched.text(row, 1))});
            }
            exhausted = fetched.rows() == 0;
        }
        return pending.empty() ? nullptr : &pending.front();
    }

    // The local day of the push that sent `line`.
    std::string pushDay(std::uint64_t line) const {
        const PgParameter values[] = {branch, std::to_string(line)};
        const PgResult pushed = chain.exec(
            "SELECT extract(epoch FROM p.pushed_at)::bigint FROM pharmacy_chain.ledger_lines l "
            "JOIN pharmacy_chain.pushes p ON p.push = l.push WHERE l.branch = $1 AND l.line = $2",
            values);
        if (!pushed.ok() || pushed.rows() == 0 || pushed.isNull(0, 0)) {
            return "an unknown day";
        }
        return localDateOf(pushed.text(0, 0));
    }

    int finding(const std::string& detail) const {
        const std::vector<Finding> findings{{"ledger-rewritten", {}, {}, detail}};
        run.write(findingColumns(), findings);
        return 1;
    }

    const CommandRun& run;
    const PgConnection& chain;
    std::string branch;
    std::deque<WitnessedLine> pending;
    std::uint64_t matched = 0;
    bool exhausted = false;
    bool failed = false;
};

} // namespace

int runWitness(const CommandRun& run) {
    const std::string ledger = ledgerFileName(run.settings.file);
    // Read as push reads it: not while a save appends.
    const ReadLock lock(run.settings.file);
    std::string firstLine;
    const LedgerLinesEnd first = readLedgerLines(ledger, 1, [&](const LedgerLine& line) {
        firstLine.assign(line.sha256);
        return true;
    });
    if (first == LedgerLinesEnd::failed) {
        if (errno == ENOENT) {
            run.err << programName << ": no ledger " << ledger << "; nothing was checked\n";
        } else {
            run.err << programName << ": " << ledger << " could not be read ("
                    << std::strerror(errno) << "); nothing was checked\n";
        }
        return 2;
    }
    if (firstLine.empty()) {
        run.err << programName << ": the ledger " << ledger
                << " holds no line; nothing was checked\n";
        return 2;
    }
    const std::optional<PgConnection> chain = openChainToRead(run, "checked");
    if (!chain) {
        return 2;
    }
    const PgParameter sha[] = {firstLine};
    const PgResult found =
        chain->exec("SELECT branch FROM pharmacy_chain.branches WHERE first_line_sha256 = $1", sha);
    if (!found.ok()) {
        return chainReadFailed(run, *chain, found);
    }
    if (found.rows() == 0) {
        run.err << programName
                << ": the chain's database knows no branch whose ledger begins with this one's "
                   "first line: it was never pushed, or its first line was rewritten; nothing was "
                   "checked\n";
        return 2;
    }
    Witness witness(run, *chain, std::string(found.text(0, 0)));
    return witness.compare(ledger);
}
