#pragma once

// The chain's listings: the rows of stock, lot and expiring with the branch
// they come from first, and the query that hands them to the writers as the
// server sends them, one at a time.

#include "command_run.h"
#include "postgres.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

// A row of a local listing, and the branch that holds it.
template <class Row> struct BranchRow {
    std::string_view branch;
    Row row;
};

namespace chain_rows_detail {
template <class Row, std::span<const Column<Row>> (*Inner)(), std::size_t K>
Cell innerCell(const BranchRow<Row>& r) {
    return Inner()[K].cell(r.row);
}
// A writer's sink, the header written before its first row.
template <class Row> class HeadedSink : public RowConsumer<Row> {
public:
    HeadedSink(RowSink<Row>& sink, RowWriter& writer, bool& headed)
        : sink(sink), writer(writer), headed(headed) {}
    void row(const Row& row) override {
        if (!headed) {
            writer.writeHeader();
            headed = true;
        }
        sink.row(row);
    }
    void textsMoved() override { sink.textsMoved(); }

private:
    RowSink<Row>& sink;
    RowWriter& writer;
    bool& headed;
};
} // namespace chain_rows_detail

// The columns of `Inner` (N of them), each taking its cell from the local
// row, after a column "branch": the local listing's columns, not restated.
template <class Row, std::span<const Column<Row>> (*Inner)(), std::size_t N>
std::span<const Column<BranchRow<Row>>> branchColumns() {
    static const std::array<Column<BranchRow<Row>>, N + 1> columns =
        []<std::size_t... K>(std::index_sequence<K...>) {
        if (Inner().size() != N) {
            throw std::logic_error("branchColumns: the local listing has other columns");
        }
        return std::array<Column<BranchRow<Row>>, N + 1>{{
            {"branch", [](const BranchRow<Row>& r) -> Cell { return r.branch; }},
            {Inner()[K].name, &chain_rows_detail::innerCell<Row, Inner, K>}...,
        }};
    }
    (std::make_index_sequence<N>{});
    return columns;
}

// A decimal integer the server sent; 0 for anything else.
std::int64_t integerOf(std::string_view digits);

// The chain's database, opened to be read: connected, its schema's version
// checked, and one read-only snapshot begun, so that the table's two passes
// see the same rows. None where it cannot be, told on run.err ("...;
// nothing was NOTHINGDONE").
std::optional<PgConnection> openChainToRead(const CommandRun& run, std::string_view nothingDone);

// Hands each row of `sql` to `consumer`, made by `rowOf` from the server's
// row, as the rows come; false, told on run.err, where the query fails.
template <class Row, class RowOf>
bool handOnChainRows(const CommandRun& run, const PgConnection& chain, const std::string& sql,
                     std::span<const PgParameter> parameters, RowOf rowOf,
                     RowConsumer<Row>& consumer);

// Writes the rows of `sql`, each made by `rowOf`, with `columns`: the table
// runs the query twice in the snapshot (widths, then rows), csv and jsonl
// once; no row is ever kept. The header comes with the first row, or at the
// query's end: a query refused writes nothing. The number of rows; none
// where the query failed.
template <class Row, class RowOf>
std::optional<std::size_t> writeChainRows(const CommandRun& run, const PgConnection& chain,
                                          std::span<const Column<Row>> columns,
                                          const std::string& sql,
                                          std::span<const PgParameter> parameters, RowOf rowOf) {
    RowWriter writer(run.out, run.settings.format, run.settings.byteOrderMark, columns);
    bool headed = false;
    const auto head = [&] {
        if (!headed) {
            writer.writeHeader();
            headed = true;
        }
    };
    const auto pass = [&](bool measuring) -> std::optional<std::size_t> {
        RowSink<Row> sink(writer, columns, measuring);
        chain_rows_detail::HeadedSink<Row> headedSink(sink, writer, headed);
        RowConsumer<Row>& consumer = measuring ? static_cast<RowConsumer<Row>&>(sink) : headedSink;
        if (!handOnChainRows<Row>(run, chain, sql, parameters, rowOf, consumer)) {
            return std::nullopt;
        }
        return sink.rows();
    };
    if (writer.measuresFirst() && !pass(true)) {
        return std::nullopt;
    }
    const std::optional<std::size_t> rows = pass(false);
    if (rows) {
        head();
    }
    reportReplacedTexts(writer.replacedTexts(), run.err);
    return rows;
}

// Says that the chain's database failed a statement: status 2.
int chainReadFailed(const CommandRun& run, const PgConnection& chain, const PgResult& result);

template <class Row, class RowOf>
bool handOnChainRows(const CommandRun& run, const PgConnection& chain, const std::string& sql,
                     std::span<const PgParameter> parameters, RowOf rowOf,
                     RowConsumer<Row>& consumer) {
    const PgResult end = chain.execEachRow(sql, parameters, [&](const PgResult& row) {
        consumer.row(rowOf(row));
        // The next row's texts may come at the same addresses.
        consumer.textsMoved();
    });
    if (!end.ok()) {
        chainReadFailed(run, chain, end);
        return false;
    }
    return true;
}
