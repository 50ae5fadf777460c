/*
 * Runs statements on pooled connections, repeats work that met a connection the server had already
 * closed, and logs the outcome. Reads go through Read and WithRetry; a write takes its lease from
 * BeginTransaction and keeps it until COMMIT or ROLLBACK. After a failure Settle must see the
 * error number before the lease ends, because that is when the connection returns to the pool.
 * Start sets the version and the RETURNING choice that Exec later reads without a lock, so it has
 * to finish before the handle is shared.
 */
#include "common/db/handle.h"

#include <cctype>
#include <charconv>

#include "common/db/server_version.h"
#include "common/db/sql_render.h"
#include "common/db/statement.h"

namespace quarnel::db {

using frame::Error;
using frame::Result;

namespace {

// Attempts on pooled connections before one on a new connection, when a pooled connection
// turns out to be closed.
constexpr int kPooledAttempts = 2;

// Attempts 0 and 1 may get an idle connection; attempt 2 always opens one, so stale idle
// connections cannot use up every try.
Pool::Strategy StrategyFor(int attempt) {
  return attempt < kPooledAttempts ? Pool::Strategy::kCachedOrNew : Pool::Strategy::kAlwaysNew;
}

// Ignores case and leading space, and wants the word to end there: " Insert into t" matches,
// "inserted" does not.
bool IsInsert(std::string_view sql) {
  size_t i = 0;
  while (i < sql.size() && std::isspace(static_cast<unsigned char>(sql[i]))) ++i;
  constexpr std::string_view kInsert = "insert";
  // `i` never exceeds the size, so the subtraction cannot wrap.
  if (sql.size() - i < kInsert.size()) return false;
  for (size_t k = 0; k < kInsert.size(); ++k) {
    if (std::tolower(static_cast<unsigned char>(sql[i + k])) != kInsert[k]) return false;
  }
  return i + kInsert.size() == sql.size() ||
         !std::isalnum(static_cast<unsigned char>(sql[i + kInsert.size()]));
}

std::string Location(const std::source_location& where) {
  if (where.file_name() == nullptr || where.file_name()[0] == '\0') return {};
  std::string location = where.file_name();
  char line[16];
  auto [end, ec] = std::to_chars(line, line + sizeof line, where.line());
  location += ':';
  location.append(line, end);
  return location;
}

// Whether a failed connection goes back to the pool.
void Settle(Lease& lease, const Dsn& dsn, ErrorNumber number) {
  // 1290 and 1792: the server (or transaction) is read-only, as after a fail-over.
  bool read_only = number.value == 1290 || number.value == 1792;
  // Marking the lease keeps its connection from being handed out again. For the read-only numbers
  // this happens only when the DSN asks for it, so that later statements can connect afresh.
  if (number.broken() || (dsn.reject_read_only && read_only)) lease.MarkBroken();
}

}  // namespace

// pool_ is built from dsn_, so dsn_ must stay declared before it in the class.
Handle::Handle(Dsn dsn, SqlLog& log, size_t max_idle)
    : dsn_(std::move(dsn)), log_(log), pool_(dsn_, max_idle) {}

Error Handle::Query(std::string_view sql, const Params& params, const RowScanner& scan,
                    std::source_location where) {
  return Read(sql, params, scan, false, where);
}

Error Handle::QueryFirst(std::string_view sql, const Params& params, const RowScanner& scan,
                         std::source_location where) {
  return Read(sql, params, scan, true, where);
}

Error Handle::Read(std::string_view sql, const Params& params, const RowScanner& scan,
                   bool first_only, std::source_location where) {
  frame::SteadyTime start = frame::SteadyNow();
  int64_t rows_read = 0;
  std::vector<Error> errors;
  RowCallback on_row = [&](const Row& row) {
    // Rows after the first are skipped here without being counted, so QueryFirst logs at most one
    // row.
    if (first_only && rows_read > 0) return;
    ++rows_read;
    errors.push_back(scan(row));
  };
  // `rows_read` and `errors` outlive a retry. That is sound because WithRetry repeats only when no
  // row has arrived, so no row is scanned or counted twice.
  errors.push_back(
      WithRetry([&](Connection& conn) { return RunStatement(conn, dsn_, sql, params, on_row); }));
  Error err = JoinErrors(errors);
  LogStatement(where, start, rows_read, sql, params, err);
  return err;
}

Error Handle::WithRetry(const std::function<StatementOutcome(Connection&)>& run) {
  for (int attempt = 0;; ++attempt) {
    Result<Lease> lease = pool_.Acquire(StrategyFor(attempt));
    if (!lease.ok()) return lease.error();
    StatementOutcome out = run(lease->conn());
    Settle(*lease, dsn_, out.number);
    // A failure on a fresh connection is a real one, and after a first row a repeat would deliver
    // rows twice; neither is retried.
    bool closed_before_use = out.error && out.number.lost() && lease->reused() && out.rows == 0;
    if (!closed_before_use || attempt >= kPooledAttempts) return out.error;
  }
}

// Retrying is harmless here because the caller's statement has not been sent yet. Once this
// succeeds, Exec does not repeat anything, as the write might then be applied twice.
Result<Lease> Handle::BeginTransaction() {
  for (int attempt = 0;; ++attempt) {
    Result<Lease> lease = pool_.Acquire(StrategyFor(attempt));
    if (!lease.ok()) return lease.error();
    Error err = lease->conn().Run("START TRANSACTION");
    if (!err) return lease;
    ErrorNumber number = lease->conn().last_error();
    Settle(*lease, dsn_, number);
    if (!(number.lost() && lease->reused() && attempt < kPooledAttempts)) return err;
  }
}

Result<ExecResult> Handle::Exec(std::string_view sql, const Params& params,
                                std::source_location where) {
  frame::SteadyTime start = frame::SteadyNow();
  Result<Lease> lease = BeginTransaction();
  if (!lease.ok()) return lease.error();  // nothing was sent: nothing to log
  std::string sent(sql);
  if (returning_ && IsInsert(sql)) sent += " RETURNING `id`";
  ExecResult result;
  Error id_error;
  RowCallback on_row = [&](const Row& row) {
    // Counts every returned row but takes the id from the first: an INSERT of two rows gives
    // affected 2 and the first row's id.
    if (row.size() == 0 || result.affected++ > 0) return;
    Result<int64_t> id = row.Int64(0);
    if (id.ok()) {
      result.insert_id = *id;
    } else {
      id_error = id.error();
    }
  };
  StatementOutcome out = RunStatement(lease->conn(), dsn_, sent, params, on_row);
  // An unreadable id fails the write as well, so the row is rolled back.
  Error err = out.error ? out.error : id_error;
  // Without a result set the callback never ran, and the server's own counts are used.
  if (!out.result_set) {
    result.affected = out.affected;
    result.insert_id = out.insert_id;
  }
  Settle(*lease, dsn_, out.number);
  if (err) {
    // A broken connection gets no ROLLBACK: the server drops the open transaction when the session
    // ends.
    if (!out.number.broken() && lease->conn().Run("ROLLBACK")) {
      Settle(*lease, dsn_, lease->conn().last_error());
    }
  } else if (Error commit = lease->conn().Run("COMMIT")) {
    Settle(*lease, dsn_, lease->conn().last_error());
    err = commit;
  }
  { Lease done = std::move(lease).value(); }  // back to the pool before the record is written
  // Logs the text as sent, including any RETURNING tail, and zero rows on failure because nothing
  // was kept.
  LogStatement(where, start, err ? 0 : result.affected, sent, params, err);
  if (err) return err;
  return result;
}

Error Handle::Start(ReturningRule rule) {
  std::string version;
  RowCallback on_row = [&](const Row& row) {
    if (version.empty() && row.size() > 0) version = std::string(row.Bytes(0));
  };
  Error err = WithRetry(
      [&](Connection& conn) { return RunStatement(conn, dsn_, "SELECT VERSION()", {}, on_row); });
  if (err) return err;
  server_version_ = version;
  returning_ = rule == ReturningRule::kOn ||
               (rule == ReturningRule::kByServerVersion && VersionTakesReturning(version));
  return Ping();
}

Error Handle::Ping() {
  return WithRetry([](Connection& conn) {
    StatementOutcome out;
    out.error = conn.Ping();
    if (out.error) out.number = conn.last_error();
    return out;
  });
}

void Handle::LogStatement(std::source_location where, frame::SteadyTime start, int64_t rows,
                          std::string_view sql, const Params& params, const Error& error) {
  // Taken before rendering, so that work is not timed. `start` precedes the acquiring of a
  // connection, so waiting and retries are included.
  frame::Duration elapsed = frame::SteadyNow() - start;
  std::string location = Location(where);
  std::string rendered = RenderSqlForLog(sql, params, dsn_.loc);
  log_.Statement(StatementRecord{location, elapsed, rows, rendered, error.text()});
}

}  // namespace quarnel::db
