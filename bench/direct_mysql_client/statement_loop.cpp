/*
 * Runs a one-parameter prepared statement over a dedicated MariaDB connection and counts the rows
 * it returns. NameSearch and MacLookup pair the SQL with its text parameter, and Run takes that
 * pair through prepare, bind, execute and fetch. The statement is prepared and closed anew on each
 * Run, while the connection lasts as long as its DirectConnection. Failures come back as an Error,
 * with the client library's number in a separate output.
 */
#include "bench/direct_mysql_client/statement_loop.h"

#include <memory>
#include <vector>

namespace quarnel::bench {

using frame::Error;

namespace {

constexpr unsigned long kCellBytes = 256;

struct StmtCloser {
  void operator()(MYSQL_STMT* s) const { mysql_stmt_close(s); }
};
struct ResultFreer {
  void operator()(MYSQL_RES* r) const { mysql_free_result(r); }
};

// Must be called while the statement is still open, since the number and text are read from it.
Error StatementError(MYSQL_STMT* s, unsigned& errno_out) {
  errno_out = mysql_stmt_errno(s);
  return Error::Plain(mysql_stmt_error(s));
}

}  // namespace

// Arena becomes the pattern %Arena%; a % or _ inside the name also acts as a wildcard. The leading
// % keeps an ordinary index on name from narrowing the search, and LIMIT caps the count at 9000
// rows.
StatementCall NameSearch(const std::string& tv_name) {
  return {
      "SELECT `tvs`.`id`,`tvs`.`name`,`tvs`.`url`,`tvs`.`address`,`tvs`.`update_time` "
      "FROM `tvs` WHERE name LIKE ? LIMIT 9000",
      "%" + tv_name + "%"};
}

StatementCall MacLookup(const std::string& mac) {
  return {
      "SELECT `auth`.`id`,`auth`.`wx_nick`,`auth`.`wx_no`,`auth`.`mac`,`auth`.`desc`,"
      "`auth`.`enable` FROM `auth` WHERE mac = ?",
      mac};
}

frame::Result<DirectConnection> DirectConnection::Open(const MysqlTarget& t) {
  MYSQL* m = mysql_init(nullptr);
  if (m == nullptr) return Error::Plain("mysql_init failed");
  // The character set is an option of the handshake, so it has to be set before connecting.
  mysql_optionsv(m, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  if (mysql_real_connect(m, t.host.c_str(), t.user.c_str(), t.password.c_str(), t.database.c_str(),
                         t.port, nullptr, 0) == nullptr) {
    // The message is fetched first because mysql_close frees the handle that holds it.
    Error e = Error::Plain(mysql_error(m));
    mysql_close(m);
    return e;
  }
  return DirectConnection(m);
}

DirectConnection::DirectConnection(DirectConnection&& other) noexcept : mysql_(other.mysql_) {
  // Leaves the source empty so that its destructor does not close the connection a second time.
  other.mysql_ = nullptr;
}

DirectConnection::~DirectConnection() {
  if (mysql_ != nullptr) mysql_close(mysql_);
}

Error DirectConnection::Run(const StatementCall& call, unsigned& errno_out, size_t& rows_out) {
  errno_out = 0;
  rows_out = 0;
  std::unique_ptr<MYSQL_STMT, StmtCloser> stmt(mysql_stmt_init(mysql_));
  if (!stmt) {
    errno_out = mysql_errno(mysql_);
    return Error::Plain(mysql_error(mysql_));
  }
  if (mysql_stmt_prepare(stmt.get(), call.sql.data(), call.sql.size()) != 0) {
    return StatementError(stmt.get(), errno_out);
  }
  MYSQL_BIND param{};
  param.buffer_type = MYSQL_TYPE_STRING;
  // The library only reads this buffer, hence the cast; call.param must stay unchanged until
  // execute returns.
  param.buffer = const_cast<char*>(call.param.data());
  param.buffer_length = call.param.size();
  if (mysql_stmt_bind_param(stmt.get(), &param) != 0 || mysql_stmt_execute(stmt.get()) != 0) {
    return StatementError(stmt.get(), errno_out);
  }
  std::unique_ptr<MYSQL_RES, ResultFreer> meta(mysql_stmt_result_metadata(stmt.get()));
  unsigned columns = mysql_stmt_field_count(stmt.get());
  // Every column as text, as the service's store reads them.
  std::vector<MYSQL_BIND> binds(columns);
  // Sized up front, so the cell addresses stored in the binds stay valid through the fetches.
  std::vector<std::vector<char>> cells(columns, std::vector<char>(kCellBytes));
  std::vector<unsigned long> lengths(columns);
  std::vector<my_bool> nulls(columns);
  for (unsigned i = 0; i < columns; ++i) {
    binds[i].buffer_type = MYSQL_TYPE_STRING;
    binds[i].buffer = cells[i].data();
    binds[i].buffer_length = kCellBytes;
    binds[i].length = &lengths[i];
    binds[i].is_null = &nulls[i];
  }
  if (columns > 0 && mysql_stmt_bind_result(stmt.get(), binds.data()) != 0) {
    return StatementError(stmt.get(), errno_out);
  }
  for (;;) {
    // Fetch gives 0 for a row and 1 for an error. An error midway leaves rows_out at the rows read
    // so far. Reading on to MYSQL_NO_DATA leaves the connection free for the next statement.
    int rc = mysql_stmt_fetch(stmt.get());
    if (rc == MYSQL_NO_DATA) break;
    if (rc == 1) return StatementError(stmt.get(), errno_out);
    ++rows_out;  // MYSQL_DATA_TRUNCATED is fine: the benchmark's values fit, and none is used
  }
  return Error();
}

}  // namespace quarnel::bench
