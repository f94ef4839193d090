#include "stock_history.h"

#include "dates.h"

#include <algorithm>

std::optional<std::chrono::sys_days> ledgerDay(std::string_view time) {
    if (time.size() < 10 || time[4] != '-' || time[7] != '-') {
        return std::nullopt;
    }
    std::string date(time.substr(0, 10));
    date[4] = date[7] = '/';
    std::chrono::year_month_day day{};
    if (!readDateInto(date, day)) {
        return std::nullopt;
    }
    return std::chrono::sys_days{day};
}

StockHistory::StockHistory(std::chrono::sys_days first, std::chrono::sys_days last)
    : first(first), days((last - first).count() + 1) {}

void StockHistory::take(const LedgerRecord& record) {
    const LedgerEntry& entry = record.entry;
    const std::int64_t boxes = changeOf(entry).boxes;
    if (!entry.drug || boxes == 0) {
        return;
    }
    const std::optional<std::chrono::sys_days> day = ledgerDay(record.stamp.time);
    // A time that is no date cannot be placed: the ledger's own check tells it.
    if (!day || *day <= first) {
        return;
    }
    const std::int64_t slot = std::min((*day - first).count(), days);
    std::vector<Change>& drug = changes[*entry.drug];
    if (!drug.empty() && drug.back().day == slot) {
        drug.back().boxes += boxes;
    } else {
        drug.push_back({slot, boxes});
    }
}

std::vector<DrugHistory> StockHistory::of(std::span<const BoxesNow> drugs) const {
    std::vector<DrugHistory> histories;
    for (const BoxesNow& now : drugs) {
        // The changes of each day, then worked back from the last day.
        std::vector<std::int64_t> made(static_cast<std::size_t>(days) + 1, 0);
        const auto found = changes.find(now.drug);
        if (found != changes.end()) {
            for (const Change& change : found->second) {
                made[static_cast<std::size_t>(change.day)] += change.boxes;
            }
        }
        std::vector<std::int64_t> boxes(static_cast<std::size_t>(days));
        std::int64_t held = now.boxes;
        for (std::size_t day = boxes.size(); day-- > 0;) {
            held -= made[day + 1];
            boxes[day] = held;
        }
        histories.push_back({now.drug, std::move(boxes)});
    }
    return histories;
}
