#pragma once

// libpq's C API in two small owning values, a connection and a result, and
// the one way a connection is opened: its failure said on one line, never
// with a password in it.

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct pg_conn;
struct pg_result;

// A statement's result: its rows, or why the server refused it.
class PgResult {
public:
    PgResult() = default;
    explicit PgResult(pg_result* result);

    // A command or a query that succeeded (COPY IN's start too).
    bool ok() const;
    bool copyIn() const;
    // The server's reason, on one line; empty when it succeeded.
    std::string error() const;
    // The SQLSTATE of the refusal ("42501" for a lack of privilege).
    std::string sqlState() const;
    int rows() const;
    bool isNull(int row, int column) const;
    std::string_view text(int row, int column) const;
    std::optional<std::string> value(int row, int column) const;

private:
    struct Clear {
        void operator()(pg_result* result) const;
    };
    std::unique_ptr<pg_result, Clear> result;
};

// A value given to a statement: text, or NULL.
using PgParameter = std::optional<std::string>;

class PgConnection {
public:
    // Connects with `conninfo` (libpq's environment, service file and
    // ~/.pgpass deciding what it leaves out); none, with `reason` set to
    // libpq's message on one line without any password, when it cannot.
    static std::optional<PgConnection> open(const std::optional<std::string>& conninfo,
                                            std::string& reason);

    // A statement with its values sent apart from it (never built into it).
    PgResult exec(const std::string& sql, std::span<const PgParameter> parameters = {}) const;
    // Several statements with no values (the schema's file).
    PgResult execScript(const std::string& sql) const;
    // A query whose rows are handed to `each` one at a time as they come
    // (libpq's single-row mode), never the whole result in memory: each a
    // result of one row, valid during the call. The query's last result:
    // ok() when every row came.
    PgResult execEachRow(const std::string& sql, std::span<const PgParameter> parameters,
                         const std::function<void(const PgResult& row)>& each) const;

    // COPY ... FROM STDIN: the rows' bytes in COPY's text format, sent as
    // they come; false (with lastError set) when the server stops taking them.
    bool putCopyData(std::string_view bytes) const;
    // Ends the COPY, or aborts it with `abortReason`; the COPY's own result.
    PgResult endCopy(const char* abortReason = nullptr) const;
    // libpq's last message on one line, without the password.
    std::string lastError() const;
    // Whether the connection is gone (the server stopped, the network).
    bool lost() const;

private:
    struct Finish {
        void operator()(pg_conn* connection) const;
    };
    explicit PgConnection(pg_conn* connection) : connection(connection) {}
    std::unique_ptr<pg_conn, Finish> connection;
    std::string password; // removed from every message said
};

// `text` on one line: its line breaks and runs of blanks made one space,
// `secret` (when not empty) shown as "***".
std::string oneLine(std::string_view text, std::string_view secret = {});
