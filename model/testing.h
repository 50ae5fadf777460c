// Test support for the store and the request logic: the SQL log records a process wrote,
// an SQL log writer of a test's own, rows of the scratch database and table locks (waiting
// for background work to show there: tests/support/eventually.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/db/sql_log.h"
#include "common/db/testing.h"
#include "tests/support/eventually.h"

namespace quarnel::testing {

// One record of the SQL log, with colours and timings removed.
struct SqlRecord {
  std::string location;  // "file:line" of the store operation
  std::string error;     // empty when the statement succeeded
  int64_t rows = -1;
  std::string sql;  // the statement with its values rendered in

  std::string Short() const;  // "[rows:N] sql" or "error: text | sql", for messages
};

// The statement records in `output` (standard output of a process, or a log file).
std::vector<SqlRecord> ParseSqlRecords(std::string_view output);

// The records whose statement starts with `prefix`.
std::vector<SqlRecord> RecordsStartingWith(const std::vector<SqlRecord>& records,
                                           std::string_view prefix);

// An SQL log writer into a file of the test's own.
class SqlLogFile {
 public:
  SqlLogFile();
  ~SqlLogFile();
  SqlLogFile(const SqlLogFile&) = delete;
  SqlLogFile& operator=(const SqlLogFile&) = delete;

  db::SqlLog& log() { return *log_; }
  // The records written so far.
  std::vector<SqlRecord> Records() const;

 private:
  std::string path_;
  int fd_;
  std::unique_ptr<db::SqlLog> log_;
};

// The first column of each row of `select` (NULL as ""), on a connection of its own, so
// table names need their database name; callers join columns with CONCAT_WS. A failure
// fails the test.
std::vector<std::string> SelectRows(const db::testing::TestServer& server,
                                    const std::string& select);

// Holds a write lock on a table (`db`.`table`) over a connection of its own, until
// destroyed.
class TableLock {
 public:
  TableLock(const db::testing::TestServer& server, const std::string& table);
  ~TableLock();
  TableLock(const TableLock&) = delete;
  TableLock& operator=(const TableLock&) = delete;
  bool locked() const { return locked_; }

 private:
  struct Connection;
  std::unique_ptr<Connection> connection_;
  bool locked_ = false;
};

// The part of a statement text of the store (model/statements.h, whose test holds the
// texts) before the first `marker`, or from it on: the fixed parts of an SQL log record,
// read from the one statement set. Throws when `marker` is not in the text.
std::string TextBefore(std::string_view statement, std::string_view marker);
std::string TextFrom(std::string_view statement, std::string_view marker);

}  // namespace quarnel::testing
