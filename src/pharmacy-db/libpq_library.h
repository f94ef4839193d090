#pragma once

// libpq, opened the first time a command reaches the chain's database:
// linked, it and the twenty libraries it needs cost every command, chain or
// not, some 2 ms and 4 MiB at its start. Its own header gives the types.

#include <libpq-fe.h>

#include <string>

#define PHARMACY_LIBPQ_FUNCTIONS(X)                                                                \
    X(PQclear)                                                                                     \
    X(PQconnectdb)                                                                                 \
    X(PQconninfo)                                                                                  \
    X(PQconninfoFree)                                                                              \
    X(PQconninfoParse)                                                                             \
    X(PQerrorMessage)                                                                              \
    X(PQexec)                                                                                      \
    X(PQexecParams)                                                                                \
    X(PQfinish)                                                                                    \
    X(PQfreemem)                                                                                   \
    X(PQgetisnull)                                                                                 \
    X(PQgetlength)                                                                                 \
    X(PQgetResult)                                                                                 \
    X(PQgetvalue)                                                                                  \
    X(PQntuples)                                                                                   \
    X(PQputCopyData)                                                                               \
    X(PQputCopyEnd)                                                                                \
    X(PQresultErrorField)                                                                          \
    X(PQresultErrorMessage)                                                                        \
    X(PQresultStatus)                                                                              \
    X(PQsendQueryParams)                                                                           \
    X(PQsetNoticeProcessor)                                                                        \
    X(PQsetSingleRowMode)                                                                          \
    X(PQstatus)

// The functions pharmacy-db calls, each as libpq declares it.
struct Libpq {
#define PHARMACY_LIBPQ_MEMBER(name) decltype(&::name) name = nullptr;
    PHARMACY_LIBPQ_FUNCTIONS(PHARMACY_LIBPQ_MEMBER)
#undef PHARMACY_LIBPQ_MEMBER
};

// libpq's functions, opened once for the process; null, with `why` set,
// where the library or one of its functions cannot be found.
const Libpq* openLibpq(std::string& why);
// The same, once opened: for the calls that follow a connection.
const Libpq& libpq();
