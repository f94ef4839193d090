#include "postgres.h"

#include "libpq_library.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace {

// The password a parsed conninfo holds, where it holds one.
std::string passwordOf(PQconninfoOption* options) {
    std::string password;
    for (PQconninfoOption* option = options; option != nullptr && option->keyword != nullptr;
         ++option) {
        if (std::strcmp(option->keyword, "password") == 0 && option->val != nullptr) {
            password = option->val;
        }
    }
    return password;
}

struct FreeOptions {
    void operator()(PQconninfoOption* options) const { libpq().PQconninfoFree(options); }
};
using Options = std::unique_ptr<PQconninfoOption, FreeOptions>;

} // namespace

std::string oneLine(std::string_view text, std::string_view secret) {
    std::string line;
    bool blank = false;
    for (std::size_t at = 0; at < text.size();) {
        if (!secret.empty() && text.substr(at).starts_with(secret)) {
            line += "***";
            at += secret.size();
            blank = false;
            continue;
        }
        const char c = text[at++];
        if (std::isspace(static_cast<unsigned char>(c)) != 0) {
            blank = true;
            continue;
        }
        if (blank && !line.empty()) {
            line += ' ';
        }
        blank = false;
        line += c;
    }
    return line;
}

PgResult::PgResult(pg_result* result) : result(result) {}

void PgResult::Clear::operator()(pg_result* result) const {
    libpq().PQclear(result);
}

bool PgResult::ok() const {
    const ExecStatusType status = libpq().PQresultStatus(result.get());
    return result &&
           (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK || status == PGRES_COPY_IN);
}

bool PgResult::copyIn() const {
    return result && libpq().PQresultStatus(result.get()) == PGRES_COPY_IN;
}

std::string PgResult::error() const {
    if (ok()) {
        return {};
    }
    if (!result) {
        return "no result";
    }
    // The server's primary message: a statement's text is never in it.
    const char* primary = libpq().PQresultErrorField(result.get(), PG_DIAG_MESSAGE_PRIMARY);
    return oneLine(primary != nullptr ? primary : libpq().PQresultErrorMessage(result.get()));
}

std::string PgResult::sqlState() const {
    const char* state =
        result ? libpq().PQresultErrorField(result.get(), PG_DIAG_SQLSTATE) : nullptr;
    return state != nullptr ? state : "";
}

int PgResult::rows() const {
    return result ? libpq().PQntuples(result.get()) : 0;
}

bool PgResult::isNull(int row, int column) const {
    return libpq().PQgetisnull(result.get(), row, column) != 0;
}

std::string_view PgResult::text(int row, int column) const {
    return {libpq().PQgetvalue(result.get(), row, column),
            static_cast<std::size_t>(libpq().PQgetlength(result.get(), row, column))};
}

std::optional<std::string> PgResult::value(int row, int column) const {
    if (isNull(row, column)) {
        return std::nullopt;
    }
    return std::string(text(row, column));
}

void PgConnection::Finish::operator()(pg_conn* connection) const {
    libpq().PQfinish(connection);
}

std::optional<PgConnection> PgConnection::open(const std::optional<std::string>& conninfo,
                                               std::string& reason) {
    if (openLibpq(reason) == nullptr) {
        return std::nullopt;
    }
    std::string password;
    if (conninfo) {
        // A malformed conninfo's message repeats it, password and all: it
        // is not said, only that it cannot be read.
        char* parseError = nullptr;
        const Options options(libpq().PQconninfoParse(conninfo->c_str(), &parseError));
        if (!options) {
            libpq().PQfreemem(parseError);
            reason = "the connection string cannot be read";
            return std::nullopt;
        }
        password = passwordOf(options.get());
    }
    PgConnection opened(libpq().PQconnectdb(conninfo.value_or("").c_str()));
    if (!opened.connection) {
        reason = "out of memory";
        return std::nullopt;
    }
    // The password used, wherever it came from (PGPASSWORD, ~/.pgpass).
    if (const Options used(libpq().PQconninfo(opened.connection.get())); used) {
        if (std::string found = passwordOf(used.get()); !found.empty()) {
            password = std::move(found);
        }
    }
    opened.password = password;
    // libpq prints the server's notices on standard error by default (a
    // shutdown's warning among them): the command says what happened itself.
    libpq().PQsetNoticeProcessor(
        opened.connection.get(), [](void*, const char*) {}, nullptr);
    if (libpq().PQstatus(opened.connection.get()) != CONNECTION_OK) {
        reason = opened.lastError();
        if (reason.empty()) {
            reason = "no connection";
        }
        return std::nullopt;
    }
    return opened;
}

PgResult PgConnection::exec(const std::string& sql, std::span<const PgParameter> parameters) const {
    std::vector<const char*> values;
    std::ranges::transform(parameters, std::back_inserter(values),
                           [](const PgParameter& p) { return p ? p->c_str() : nullptr; });
    return PgResult(libpq().PQexecParams(connection.get(), sql.c_str(),
                                         static_cast<int>(values.size()), nullptr, values.data(),
                                         nullptr, nullptr, 0));
}

PgResult PgConnection::execScript(const std::string& sql) const {
    return PgResult(libpq().PQexec(connection.get(), sql.c_str()));
}

PgResult PgConnection::execEachRow(const std::string& sql, std::span<const PgParameter> parameters,
                                   const std::function<void(const PgResult& row)>& each) const {
    std::vector<const char*> values;
    std::ranges::transform(parameters, std::back_inserter(values),
                           [](const PgParameter& p) { return p ? p->c_str() : nullptr; });
    if (libpq().PQsendQueryParams(connection.get(), sql.c_str(), static_cast<int>(values.size()),
                                  nullptr, values.data(), nullptr, nullptr, 0) != 1 ||
        libpq().PQsetSingleRowMode(connection.get()) != 1) {
        return PgResult(libpq().PQgetResult(connection.get()));
    }
    PgResult last;
    // Every result read to the end, so that the connection takes the next
    // statement: the rows, then the query's own end (or its error).
    while (pg_result* next = libpq().PQgetResult(connection.get())) {
        PgResult result(next);
        if (libpq().PQresultStatus(next) == PGRES_SINGLE_TUPLE) {
            each(result);
        } else {
            last = std::move(result);
        }
    }
    return last;
}

bool PgConnection::putCopyData(std::string_view bytes) const {
    return libpq().PQputCopyData(connection.get(), bytes.data(), static_cast<int>(bytes.size())) ==
           1;
}

PgResult PgConnection::endCopy(const char* abortReason) const {
    if (libpq().PQputCopyEnd(connection.get(), abortReason) != 1) {
        return PgResult(libpq().PQgetResult(connection.get()));
    }
    PgResult last(libpq().PQgetResult(connection.get()));
    // Drain to the end, so that the connection takes the next statement.
    while (pg_result* more = libpq().PQgetResult(connection.get())) {
        last = PgResult(more);
    }
    return last;
}

std::string PgConnection::lastError() const {
    return oneLine(libpq().PQerrorMessage(connection.get()), password);
}

bool PgConnection::lost() const {
    return libpq().PQstatus(connection.get()) == CONNECTION_BAD;
}
