#include "ledger_check.h"

#include "ledger_command.h"
#include "program_name.h"
#include "store/ledger_file.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <functional>
#include <utility>

namespace {

std::string countOf(std::int64_t count, std::string_view one, std::string_view many) {
    return std::to_string(count) + ' ' + std::string(count == 1 ? one : many);
}

std::string boxes(std::int64_t count) {
    return countOf(count, "box", "boxes");
}

// The line an acknowledgement names, and its note: its detail is
// "line N: NOTE".
std::optional<std::pair<std::uint64_t, std::string_view>>
acknowledgedLine(std::string_view detail) {
    constexpr std::string_view prefix = "line ";
    if (!detail.starts_with(prefix)) {
        return std::nullopt;
    }
    detail.remove_prefix(prefix.size());
    std::uint64_t line = 0;
    const auto [stop, error] = std::from_chars(detail.data(), detail.data() + detail.size(), line);
    const std::string_view rest(stop,
                                static_cast<std::size_t>(detail.data() + detail.size() - stop));
    if (error != std::errc() || stop == detail.data() || !rest.starts_with(": ")) {
        return std::nullopt;
    }
    return std::pair(line, rest.substr(2));
}

// The lots of one drug name and id in the file whose boxes are not what the
// ledger last left in them, in the ledger's order.
std::vector<LedgerFinding> balanceFindings(const LotBalances& balances) {
    std::vector<LedgerFinding> findings;
    for (const auto& [key, balance] : balances) {
        if (balance.inFile == 1 && balance.fileBoxes != balance.left) {
            findings.push_back({"ledger-balance", key.drug, key.lot,
                                "line " + std::to_string(balance.line) + ": the ledger leaves " +
                                    boxes(balance.left) + ", the file holds " +
                                    std::to_string(balance.fileBoxes),
                                balance.line});
        }
    }
    std::ranges::sort(findings, {}, &LedgerFinding::line);
    return findings;
}

// The findings less those whose line is acknowledged, each of those told
// with who acknowledged it, when and why.
std::vector<LedgerFinding>
withoutAcknowledged(std::vector<LedgerFinding> findings,
                    const std::map<std::uint64_t, Acknowledgement>& acknowledgements,
                    std::ostream& err) {
    const auto acknowledgementOf = [&](const LedgerFinding& finding) -> const Acknowledgement* {
        const auto found =
            finding.line ? acknowledgements.find(*finding.line) : acknowledgements.end();
        return found == acknowledgements.end() ? nullptr : &found->second;
    };
    for (const LedgerFinding& finding : findings) {
        if (const Acknowledgement* acknowledged = acknowledgementOf(finding)) {
            err << programName << ": " << finding.code << " at line " << *finding.line
                << " was acknowledged by " << acknowledged->user << " on " << acknowledged->time
                << ": " << acknowledged->note << '\n';
        }
    }
    std::erase_if(findings, [&](const LedgerFinding& finding) {
        return acknowledgementOf(finding) != nullptr;
    });
    return findings;
}

} // namespace

std::size_t LotKeyHash::operator()(const LotKey& key) const {
    const std::hash<std::string_view> hash;
    return hash(key.drug) * 31 + hash(key.lot);
}

void LedgerWalk::take(const LedgerRecord& record) {
    ++line;
    const LedgerEntry& entry = record.entry;
    const std::string_view operation = entry.operation;
    if (operation == "outside-change") {
        // The file was found as no save left it: the counts and the lots'
        // balances start again from what was found, and it is told until
        // acknowledged.
        std::string found = "unknown";
        if (entry.totals) {
            found = countOf(entry.totals->descriptions, "description", "descriptions") + ", " +
                    countOf(entry.totals->lots, "lot", "lots") + ", " + boxes(entry.totals->boxes);
        }
        gapFindings.push_back({"ledger-outside-change",
                               {},
                               {},
                               "line " + std::to_string(line) +
                                   ": a save found the file as no save had left it (sha256 " +
                                   entry.sha256.value_or("unknown") + ": " + found + ")",
                               line});
        counted.reset();
        if (entry.totals) {
            counted = Count{line, *entry.totals};
        }
        balances.clear();
    } else if ((operation == "save" || operation == "opened") && entry.totals) {
        if (operation == "save") {
            save(*entry.totals);
            saved = true;
        }
        counted = Count{line, *entry.totals};
    } else if (operation == "replaced") {
        // The run began from an empty catalogue: what it saves is its own
        // entries' count.
        counted = Count{line, {}};
    } else if (counted) {
        const CatalogueTotals change = changeOf(entry);
        counted->totals.descriptions += change.descriptions;
        counted->totals.lots += change.lots;
        counted->totals.boxes += change.boxes;
    }
    if (entry.drug && entry.lot && entry.left) {
        probe.drug.assign(*entry.drug);
        probe.lot.assign(*entry.lot);
        LotBalance& balance = balances.try_emplace(probe).first->second;
        balance.left = *entry.left;
        balance.line = line;
    }
    if (operation == "cut") {
        // A crash, not an edit: told until acknowledged.
        gapFindings.push_back(
            {"ledger-cut",
             {},
             {},
             "line " + std::to_string(line) +
                 ": an append cut short by a crash was cut back: " + entry.detail.value_or(""),
             line});
    }
    if (operation == "acknowledged" && entry.detail) {
        // Only a line already written can be acknowledged; the first word on it stands.
        const auto named = acknowledgedLine(*entry.detail);
        if (named && named->first > 0 && named->first < line) {
            acknowledged.try_emplace(
                named->first,
                Acknowledgement{record.stamp.user, record.stamp.time, std::string(named->second)});
        }
    }
}

void LedgerWalk::save(const CatalogueTotals& saved) {
    if (!counted || counted->totals == saved) {
        return;
    }
    const CatalogueTotals& found = counted->totals;
    gapFindings.push_back({"ledger-gap",
                           {},
                           {},
                           "line " + std::to_string(line) + ": the entries since line " +
                               std::to_string(counted->since) + " give " +
                               countOf(found.descriptions, "description", "descriptions") + ", " +
                               countOf(found.lots, "lot", "lots") + ", " + boxes(found.boxes) +
                               "; the save has " + std::to_string(saved.descriptions) + ", " +
                               std::to_string(saved.lots) + ", " + std::to_string(saved.boxes),
                           line});
}

void LotTally::lot(const LotView& lot) {
    probe.lot.assign(lot.id);
    const auto found = balances.find(probe);
    if (found != balances.end()) {
        ++found->second.inFile;
        found->second.fileBoxes = lot.lotSize;
    }
}

LedgerCheck::LedgerCheck(std::string databasePath, bool required)
    : databasePath(std::move(databasePath)), required(required), tally(walk.lots()) {
    reading = readLedgerFrom(ledgerFileName(this->databasePath),
                             [this](LedgerRecord&& record) { walk.take(record); });
    if (!reading) {
        readError = errno;
    }
}

LedgerCheck::LedgerCheck(std::string databasePath, bool required, ReadByCaller)
    : databasePath(std::move(databasePath)), required(required), tally(walk.lots()) {}

void LedgerCheck::read(std::optional<LedgerReading> found, int error) {
    reading = std::move(found);
    readError = error;
}

std::vector<LedgerFinding> LedgerCheck::findings(std::ostream& err) {
    // The file is hashed only where a ledger was read to compare it with.
    return findings(err, reading ? fileSha256(databasePath) : std::nullopt);
}

std::vector<LedgerFinding> LedgerCheck::findings(std::ostream& err,
                                                 const std::optional<std::string>& fileHash) {
    const std::string ledger = ledgerFileName(databasePath);
    std::vector<LedgerFinding> found;
    if (!reading) {
        if (readError != ENOENT) {
            found.push_back({"ledger-broken",
                             {},
                             {},
                             ledger + " could not be read (" + std::strerror(readError) + ")",
                             {}});
        } else if (required) {
            found.push_back({"ledger-missing", {}, {}, "no ledger " + ledger, {}});
        }
        return found;
    }
    if (reading->brokenLine != 0) {
        found.push_back({"ledger-broken", {}, {}, ledgerBreakDetail(*reading), {}});
    }
    if (!reading->lastSaveSha256) {
        found.push_back({"ledger-mismatch", {}, {}, "the ledger holds no save", {}});
    } else if (!fileHash || *fileHash != *reading->lastSaveSha256) {
        found.push_back({"ledger-mismatch",
                         {},
                         {},
                         "the file's SHA-256 is " + fileHash.value_or("unknown") +
                             ", the last save's is " + *reading->lastSaveSha256,
                         {}});
    }
    found.insert(found.end(), walk.gaps().begin(), walk.gaps().end());
    if (walk.describesAFile()) {
        std::ranges::move(balanceFindings(walk.lots()), std::back_inserter(found));
    }
    return withoutAcknowledged(std::move(found), walk.acknowledgements(), err);
}
