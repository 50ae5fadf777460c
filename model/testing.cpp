/*
 * Turns SQL log output back into records that tests can compare, and gives them a scratch log, row
 * reads and a table lock. ParseSqlRecords cuts the output at each CR LF and passes the pieces to
 * ParseRecord, which drops the date and colours and splits off location, error, row count and
 * statement. SqlLogFile has a db::SqlLog write to a temporary file and parses that file anew for
 * every Records call. TextBefore and TextFrom cut a statement text at a marker.
 */
#include "model/testing.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <mysql.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

namespace quarnel::testing {

namespace {

// The text with the ANSI colour sequences (ESC "[" ... "m") taken out.
std::string WithoutColours(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // An ESC "[" without a later "m" is not a complete sequence and stays in the text.
    if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
      size_t end = text.find('m', i);
      if (end != std::string_view::npos) {
        // Stops on the "m"; the loop's ++i then steps past it. For "\x1b[31;1mX" from 0, `end` is
        // 6 and the next character read is the "X" at 7.
        i = end;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// One record: "<date> <time> " and the message.
bool ParseRecord(std::string_view raw, SqlRecord& record) {
  constexpr size_t kDatePrefix = 20;  // "2006/01/02 15:04:05 "
  if (raw.size() < kDatePrefix) return false;
  raw.remove_prefix(kDatePrefix);
  // The red sequence right after the date is what marks a failure, so it has to be tested before
  // the colours are removed.
  const bool failed = raw.starts_with("\x1b[31;1m");
  std::string text = WithoutColours(raw);
  if (text.ends_with('\n')) text.pop_back();
  size_t eol = text.find('\n');
  if (eol == std::string::npos) return false;
  std::string head = text.substr(0, eol);
  std::string_view tail = std::string_view(text).substr(eol + 1);
  size_t space = head.find(' ');
  record.location = head.substr(0, space);
  if (failed && space != std::string::npos) record.error = head.substr(space + 1);
  // "[1.234ms] [rows:N] SQL"
  size_t rows_at = tail.find("[rows:");
  if (rows_at == std::string_view::npos) return false;
  size_t rows_end = tail.find(']', rows_at);
  // Skips the six characters of "[rows:". With "[rows:12]" at 10, the "]" is at 18, so 18 - 10 - 6
  // = 2 digits are read from 16.
  record.rows = std::stoll(std::string(tail.substr(rows_at + 6, rows_end - rows_at - 6)));
  // The statement ends the record; the process's other output lines may follow it.
  std::string_view sql = tail.substr(rows_end + 2);
  record.sql = std::string(sql.substr(0, sql.find('\n')));
  return true;
}

}  // namespace

std::string SqlRecord::Short() const {
  if (!error.empty()) return "error: " + error + " | " + sql.substr(0, 200);
  return "[rows:" + std::to_string(rows) + "] " + sql.substr(0, 200);
}

std::vector<SqlRecord> ParseSqlRecords(std::string_view output) {
  std::vector<SqlRecord> records;
  size_t pos = 0;
  while ((pos = output.find("\r\n", pos)) != std::string_view::npos) {
    pos += 2;
    // The CR LF that ends this piece is found again by the next pass as the start of the following
    // one. Text before the first CR LF is never parsed, and the last piece runs to the end of the
    // output.
    size_t end = output.find("\r\n", pos);
    std::string_view raw = output.substr(pos, end == std::string_view::npos ? end : end - pos);
    SqlRecord record;
    if (ParseRecord(raw, record)) records.push_back(std::move(record));
  }
  return records;
}

std::vector<SqlRecord> RecordsStartingWith(const std::vector<SqlRecord>& records,
                                           std::string_view prefix) {
  std::vector<SqlRecord> out;
  for (const SqlRecord& r : records) {
    if (r.sql.starts_with(prefix)) out.push_back(r);
  }
  return out;
}

SqlLogFile::SqlLogFile() {
  // mkstemp writes the final name into this array, so it must be writable and is copied to `path_`
  // only after the call.
  char path[] = "/tmp/quarnel_sql_log_XXXXXX";
  fd_ = mkstemp(path);
  path_ = path;
  log_ = std::make_unique<db::SqlLog>(fd_);
}

SqlLogFile::~SqlLogFile() {
  // The log is destroyed while its descriptor is still open; left to the member destructors, it
  // would go after the close.
  log_.reset();
  close(fd_);
  unlink(path_.c_str());
}

std::vector<SqlRecord> SqlLogFile::Records() const {
  return ParseSqlRecords(db::testing::ReadFile(path_));
}

std::vector<std::string> SelectRows(const db::testing::TestServer& server,
                                    const std::string& select) {
  std::vector<std::string> rows;
  frame::Error err = server.Select(select, rows);
  EXPECT_TRUE(err.ok()) << err.text() << "\n" << select;
  return rows;
}

struct TableLock::Connection {
  MYSQL* mysql = mysql_init(nullptr);
  ~Connection() { mysql_close(mysql); }
};

TableLock::TableLock(const db::testing::TestServer& server, const std::string& table)
    : connection_(std::make_unique<Connection>()) {
  std::string host = server.addr.substr(0, server.addr.rfind(':'));
  unsigned port = std::stoul(server.addr.substr(server.addr.rfind(':') + 1));
  std::string lock = "LOCK TABLES " + table + " WRITE";
  MYSQL* mysql = connection_->mysql;
  // The lock statement is sent only once the connection stands; `locked_` is true only when both
  // succeed.
  locked_ = mysql_real_connect(mysql, host.c_str(), server.user.c_str(), server.password.c_str(),
                               nullptr, port, nullptr, 0) != nullptr &&
            mysql_real_query(mysql, lock.data(), lock.size()) == 0;
}

// Defined here, where Connection is a complete type, as its unique_ptr requires. Closing the
// connection ends the session, and the server then releases the lock.
TableLock::~TableLock() = default;

namespace {

size_t MarkerAt(std::string_view statement, std::string_view marker) {
  const size_t at = statement.find(marker);
  if (at == std::string_view::npos) {
    throw std::invalid_argument("no \"" + std::string(marker) + "\" in " + std::string(statement));
  }
  return at;
}

}  // namespace

std::string TextBefore(std::string_view statement, std::string_view marker) {
  return std::string(statement.substr(0, MarkerAt(statement, marker)));
}

std::string TextFrom(std::string_view statement, std::string_view marker) {
  return std::string(statement.substr(MarkerAt(statement, marker)));
}

}  // namespace quarnel::testing
