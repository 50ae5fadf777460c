// A database handle: a pool of connections to one server, opened from one DSN, through
// which the store runs its reads and writes. Safe for concurrent use; each statement takes
// its own connection for its duration.
//
// Every Query and Exec writes one SQL log record naming `where`, the caller's source
// position (the default argument captures it). Statements the handle sends on its own
// (transaction control, session set-up, the version query, pings) are not logged.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <source_location>
#include <string>
#include <string_view>

#include "common/db/dsn.h"
#include "common/db/pool.h"
#include "common/db/row.h"
#include "common/db/sql_log.h"
#include "common/db/value.h"
#include "frame/core/result.h"

namespace quarnel::db {

class Connection;
struct StatementOutcome;

// Receives one row of a read and moves it into the destination. Its error (for instance a
// Scan error) is collected; the row still counts as read.
using RowScanner = std::function<frame::Error(const Row&)>;

struct ExecResult {
  int64_t affected = 0;   // rows the server reports; with RETURNING, rows returned
  int64_t insert_id = 0;  // id assigned to an inserted row (0 when none)
};

// Whether INSERTs get " RETURNING `id`": decided by the server's version, or forced.
enum class ReturningRule { kByServerVersion, kOff, kOn };

class Handle {
 public:
  // Use Open (mysql.h). `log` must outlive the handle. The pool keeps at most `max_idle`
  // idle connections.
  Handle(Dsn dsn, SqlLog& log, size_t max_idle = kMaxIdle);
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  // Reads: every row of the result goes to `scan`, in the server's order. The result is
  // the statement's error and the scanners' errors, joined by "; ". A broken pooled
  // connection met before any row arrived is replaced and the read tried again.
  frame::Error Query(std::string_view sql, const Params& params, const RowScanner& scan,
                     std::source_location where = std::source_location::current());
  // Like Query, but only the first row reaches `scan`; the rest are read and discarded.
  frame::Error QueryFirst(std::string_view sql, const Params& params, const RowScanner& scan,
                          std::source_location where = std::source_location::current());

  // A write in a transaction of its own: START TRANSACTION, the statement, COMMIT (or
  // ROLLBACK when the statement failed). On a server that takes it, an INSERT gets the
  // tail " RETURNING `id`" and the id comes from the returned row.
  frame::Result<ExecResult> Exec(std::string_view sql, const Params& params,
                                 std::source_location where = std::source_location::current());

  // The opening sequence after the handle is made: reads the server's version (making
  // the first connection), applies `rule`, then pings. Called once, before the handle is
  // shared.
  frame::Error Start(ReturningRule rule);

  // Checks that the server answers (unlogged).
  frame::Error Ping();

  const Dsn& dsn() const { return dsn_; }
  PoolStats Stats() const { return pool_.Stats(); }
  // The server's version text, as the opening sequence read it.
  const std::string& server_version() const { return server_version_; }
  bool uses_returning() const { return returning_; }

 private:
  frame::Error Read(std::string_view sql, const Params& params, const RowScanner& scan,
                    bool first_only, std::source_location where);
  // Runs `run` on a pooled connection. When the connection turns out to have been closed
  // before anything arrived, runs it again on another pooled connection, last on a new one.
  frame::Error WithRetry(const std::function<StatementOutcome(Connection&)>& run);
  frame::Result<Lease> BeginTransaction();
  void LogStatement(std::source_location where, frame::SteadyTime start, int64_t rows,
                    std::string_view sql, const Params& params, const frame::Error& error);

  const Dsn dsn_;
  SqlLog& log_;
  mutable Pool pool_;
  // Set by the opening sequence, constant afterwards.
  std::string server_version_;
  bool returning_ = false;
};

}  // namespace quarnel::db
