/*
 * Formats client library failures as error values: ConnectionError and StatementError read the
 * number, SQLSTATE and message, and MakeMysqlError decides whether the SQLSTATE is shown.
 */
#include "common/db/mysql_error.h"

#include <errmsg.h>
#include <fmt/format.h>
#include <mysql.h>

namespace quarnel::db {

bool IsClientErrorNumber(unsigned number) {
  return (number >= CR_MIN_ERROR && number <= CR_MAX_ERROR) ||
         (number >= CER_MIN_ERROR && number <= CER_MAX_ERROR);
}

frame::Error MakeMysqlError(unsigned number, std::string_view sqlstate, std::string_view message) {
  // 1062 with state 23000 gives "Error 1062 (23000): ..."; 2002 is in the client range, so its
  // state is dropped.
  if (IsClientErrorNumber(number) || sqlstate.empty()) {
    return frame::Error::Plain(fmt::format("Error {}: {}", number, message));
  }
  return frame::Error::Plain(fmt::format("Error {} ({}): {}", number, sqlstate, message));
}

frame::Error ConnectionError(MYSQL* mysql) {
  // Call this before using the connection again, since a later library call replaces the stored
  // error.
  return MakeMysqlError(mysql_errno(mysql), mysql_sqlstate(mysql), mysql_error(mysql));
}

frame::Error StatementError(MYSQL_STMT* stmt) {
  return MakeMysqlError(mysql_stmt_errno(stmt), mysql_stmt_sqlstate(stmt), mysql_stmt_error(stmt));
}

}  // namespace quarnel::db
