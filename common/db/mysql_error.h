// Errors of the client library turned into this process's error values.
//
// Server errors render as "Error <number> (<SQLSTATE>): <message>". Errors that the client
// library raised itself (numbers 2000-2999 and 5000-5999: lost connections, refused
// connects, TLS failures) carry no SQLSTATE from the server, so they render as
// "Error <number>: <message>" with the library's own text.
#pragma once

#include <string_view>

#include "frame/core/error.h"

struct st_mysql;
struct st_mysql_stmt;

namespace quarnel::db {

// Whether `number` is one of the client library's own error numbers.
bool IsClientErrorNumber(unsigned number);

// The error text for an error number, SQLSTATE and message.
frame::Error MakeMysqlError(unsigned number, std::string_view sqlstate, std::string_view message);

frame::Error ConnectionError(st_mysql* mysql);
frame::Error StatementError(st_mysql_stmt* stmt);

// The error number behind the last failure on a connection or statement.
struct ErrorNumber {
  unsigned value = 0;
  // The connection can no longer be used (a client-side failure).
  bool broken() const { return IsClientErrorNumber(value); }
  // The connection was found closed: nothing of the statement reached the server in a way
  // that could have changed data, so a read or a transaction start may try again.
  bool lost() const { return value == 2006 || value == 2013 || value == 2055; }
};

}  // namespace quarnel::db
