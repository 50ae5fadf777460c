/*
 * Runs one SQL statement through the MySQL C API and hands its rows to a callback. RunStatement
 * picks the path: without values the text goes to RunText, with values to RunPrepared, or through
 * InterpolateSql to RunText when the DSN asks for substitution. Both paths check the packet size
 * before sending, and both report counts or an error in a StatementOutcome. Cells are built from
 * buffers that a later fetch reuses, so a callback should take what it needs before it returns.
 */
#include "common/db/statement.h"

#include <fmt/format.h>
#include <mysql.h>

#include <cstring>
#include <memory>
#include <vector>

#include "common/db/sql_render.h"
#include "common/db/timestamp.h"

namespace quarnel::db {

using frame::Error;

namespace {

// Bytes a column buffer starts with; longer values grow it.
constexpr size_t kInitialCellCapacity = 64;

// The number stays 0 for failures found on this side, such as a wrong argument count, which have
// no MySQL error number.
StatementOutcome Failed(Error error, unsigned number = 0) {
  StatementOutcome out;
  out.error = std::move(error);
  out.number = ErrorNumber{number};
  return out;
}

// Reads the text and the number from the handle, so it must run before the statement is closed. In
// RunPrepared the return value is built before the owning pointer is destroyed.
StatementOutcome StatementFailed(MYSQL_STMT* stmt) {
  return Failed(StatementError(stmt), mysql_stmt_errno(stmt));
}

StatementOutcome ConnectionFailed(MYSQL* m) { return Failed(ConnectionError(m), mysql_errno(m)); }

Error PacketTooLarge(size_t size, int64_t max) {
  return Error::Plain(fmt::format(
      "packet for query is too large: {} bytes, maxAllowedPacket is {} bytes", size, max));
}

std::vector<Column> ColumnsOf(const MYSQL_FIELD* fields, unsigned count, const Dsn& dsn) {
  std::vector<Column> columns(count);
  for (unsigned i = 0; i < count; ++i) {
    const MYSQL_FIELD& f = fields[i];
    // With the alias option a column id of table t is named "t.id". Computed columns such as
    // COUNT(*) have an empty table name and keep their own name alone.
    columns[i].name = dsn.columns_with_alias && f.table != nullptr && f.table[0] != '\0'
                          ? std::string(f.table) + "." + f.name
                          : std::string(f.name);
    // TIME and YEAR columns are not marked as time columns.
    columns[i].is_time = f.type == MYSQL_TYPE_DATE || f.type == MYSQL_TYPE_DATETIME ||
                         f.type == MYSQL_TYPE_TIMESTAMP || f.type == MYSQL_TYPE_NEWDATE;
  }
  return columns;
}

// Parameter binds and the storage they point into.
class ParamBinds {
 public:
  // Numbers and texts are bound in place, without a copy, so params must stay alive and unchanged
  // until the statement has executed. Both vectors get their full size here: if texts_ grew later,
  // its strings could move and leave earlier binds with dangling pointers. The binds start zeroed,
  // so the fields not set below hold zero.
  ParamBinds(const Params& params, const Dsn& dsn) : binds_(params.size()), texts_(params.size()) {
    for (size_t i = 0; i < params.size(); ++i) {
      MYSQL_BIND& b = binds_[i];
      std::visit(
          [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
              b.buffer_type = MYSQL_TYPE_NULL;
            } else if constexpr (std::is_same_v<T, int64_t> || std::is_same_v<T, uint64_t>) {
              b.buffer_type = MYSQL_TYPE_LONGLONG;
              // The API declares the buffer non-const for results as well, but only reads it for
              // parameters.
              b.buffer = const_cast<T*>(&v);
              b.is_unsigned = std::is_same_v<T, uint64_t>;
            } else if constexpr (std::is_same_v<T, double>) {
              b.buffer_type = MYSQL_TYPE_DOUBLE;
              b.buffer = const_cast<double*>(&v);
            } else if constexpr (std::is_same_v<T, std::string>) {
              Text(b, v);
            } else {
              // The formatted text is a temporary, so it is kept in texts_ for the bind to point
              // at.
              texts_[i] = FormatTimeParam(TruncateTime(v, dsn.time_truncate), dsn.loc);
              Text(b, texts_[i]);
            }
            // A 5-byte text counts as 14 bytes, a number or NULL as 17.
            size_ += 9 + (b.buffer_type == MYSQL_TYPE_STRING ? b.buffer_length : 8);
          },
          params[i].rep());
    }
  }
  MYSQL_BIND* data() { return binds_.data(); }
  // Upper bound of the bytes the values add to the execute packet.
  size_t size() const { return size_; }

 private:
  static void Text(MYSQL_BIND& b, const std::string& s) {
    b.buffer_type = MYSQL_TYPE_STRING;
    b.buffer = const_cast<char*>(s.data());
    b.buffer_length = s.size();
  }

  std::vector<MYSQL_BIND> binds_;
  std::vector<std::string> texts_;  // timestamps as sent
  size_t size_ = 0;
};

// Result binds: every column is fetched as text into a buffer of its own.
class ResultBinds {
 public:
  // The vectors run in parallel, one entry per column, and must keep their size, since the binds
  // point into buffers_, lengths_ and nulls_.
  explicit ResultBinds(size_t n) : binds_(n), buffers_(n), lengths_(n), nulls_(n), cells_(n) {
    for (size_t i = 0; i < n; ++i) {
      buffers_[i].resize(kInitialCellCapacity);
      Point(i);
    }
  }
  MYSQL_BIND* data() { return binds_.data(); }

  // Fetches, in full, every column that did not fit its buffer. False on failure.
  bool FetchTruncated(MYSQL_STMT* stmt) {
    bool grown = false;
    for (size_t i = 0; i < binds_.size(); ++i) {
      // After a truncated fetch lengths_ holds the full length. A 100-byte value in a 64-byte
      // buffer gives 100 > 64, so the buffer grows to 100 and the column is read again from offset
      // 0.
      if (nulls_[i] || lengths_[i] <= buffers_[i].size()) continue;
      buffers_[i].resize(lengths_[i]);
      // Growing the buffer may move it, so the bind needs the new address and size before the
      // column is read again.
      Point(i);
      if (mysql_stmt_fetch_column(stmt, &binds_[i], static_cast<unsigned>(i), 0) != 0) {
        return false;
      }
      grown = true;
    }
    // The statement works on its own copy of the binds, so grown buffers must be bound again, or
    // the next fetch would write to the old addresses.
    return !grown || mysql_stmt_bind_result(stmt, binds_.data()) == 0;
  }

  const std::vector<Cell>& Cells() {
    for (size_t i = 0; i < cells_.size(); ++i) {
      // Buffers are not cleared between rows, so the length alone tells where a value ends; a
      // shorter value leaves the tail of the previous one behind it.
      cells_[i] = Cell{buffers_[i].data(), nulls_[i] ? 0 : lengths_[i], nulls_[i] != 0};
    }
    return cells_;
  }

 private:
  void Point(size_t i) {
    MYSQL_BIND& b = binds_[i];
    b.buffer_type = MYSQL_TYPE_STRING;
    b.buffer = buffers_[i].data();
    b.buffer_length = buffers_[i].size();
    b.length = &lengths_[i];
    b.is_null = &nulls_[i];
  }

  // A copy of this object would have binds that still point into the first one.
  std::vector<MYSQL_BIND> binds_;
  std::vector<std::string> buffers_;
  std::vector<unsigned long> lengths_;
  // Elements need addresses of their own for is_null, which vector<bool> could not give.
  std::vector<my_bool> nulls_;
  std::vector<Cell> cells_;
};

struct StmtCloser {
  void operator()(MYSQL_STMT* s) const { mysql_stmt_close(s); }
};
struct ResultFreer {
  void operator()(MYSQL_RES* r) const { mysql_free_result(r); }
};

StatementOutcome RunPrepared(Connection& conn, const Dsn& dsn, std::string_view sql,
                             const Params& params, const RowCallback& on_row) {
  MYSQL* m = conn.mysql();
  // The extra byte is the command byte sent before the text: with a limit of 100, a statement of
  // 100 bytes is refused.
  if (static_cast<int64_t>(sql.size() + 1) > conn.max_packet()) {
    return Failed(PacketTooLarge(sql.size() + 1, conn.max_packet()));
  }
  std::unique_ptr<MYSQL_STMT, StmtCloser> stmt(mysql_stmt_init(m));
  if (!stmt) return ConnectionFailed(m);
  if (mysql_stmt_prepare(stmt.get(), sql.data(), sql.size()) != 0) {
    return StatementFailed(stmt.get());
  }
  unsigned long expected = mysql_stmt_param_count(stmt.get());
  // The library reads one bind for each mark in the statement, so too few values would make it
  // read past the array.
  if (expected != params.size()) {
    return Failed(
        Error::Plain(fmt::format("sql: expected {} arguments, got {}", expected, params.size())));
  }
  ParamBinds binds(params, dsn);
  // The execute packet carries the values and not the SQL text, so it gets a check of its own.
  if (static_cast<int64_t>(binds.size() + 32) > conn.max_packet()) {
    return Failed(PacketTooLarge(binds.size() + 32, conn.max_packet()));
  }
  if (mysql_stmt_bind_param(stmt.get(), binds.data()) != 0 || mysql_stmt_execute(stmt.get()) != 0) {
    return StatementFailed(stmt.get());
  }
  StatementOutcome out;
  unsigned fields = mysql_stmt_field_count(stmt.get());
  // No fields means no result set, as for a plain INSERT; only then are the affected rows and the
  // insert id filled in.
  if (fields == 0) {
    out.affected = static_cast<int64_t>(mysql_stmt_affected_rows(stmt.get()));
    out.insert_id = static_cast<int64_t>(mysql_stmt_insert_id(stmt.get()));
    return out;
  }
  out.result_set = true;
  std::unique_ptr<MYSQL_RES, ResultFreer> meta(mysql_stmt_result_metadata(stmt.get()));
  if (!meta) return StatementFailed(stmt.get());
  std::vector<Column> columns = ColumnsOf(mysql_fetch_fields(meta.get()), fields, dsn);
  ResultBinds results(fields);
  if (mysql_stmt_bind_result(stmt.get(), results.data()) != 0) return StatementFailed(stmt.get());
  ReadSettings settings{dsn.parse_time, &dsn.loc};
  // Rows are streamed rather than stored first, so on_row must not run another statement on this
  // connection while the loop is active.
  while (true) {
    int rc = mysql_stmt_fetch(stmt.get());
    if (rc == MYSQL_NO_DATA) break;
    // Truncation is the normal sign of a value longer than its buffer and becomes a failure only
    // when reading it again fails.
    if (rc == 1 || (rc == MYSQL_DATA_TRUNCATED && !results.FetchTruncated(stmt.get()))) {
      // An error that the server sends in place of a returned row (an INSERT ... RETURNING
      // that fails) lands on the connection, not on the statement.
      StatementOutcome failed =
          mysql_stmt_errno(stmt.get()) != 0 ? StatementFailed(stmt.get()) : ConnectionFailed(m);
      failed.result_set = true;
      // Tells the caller how many rows on_row had already received before the error.
      failed.rows = out.rows;
      return failed;
    }
    ++out.rows;
    on_row(Row(columns, results.Cells(), settings));
  }
  return out;
}

// Sends the text as it stands and walks through all its results. Only the first one reaches on_row
// and the counters: "SELECT 1; SELECT 2" delivers one row.
StatementOutcome RunText(Connection& conn, const Dsn& dsn, std::string_view sql,
                         const RowCallback& on_row) {
  MYSQL* m = conn.mysql();
  if (static_cast<int64_t>(sql.size() + 1) > conn.max_packet()) {
    return Failed(PacketTooLarge(sql.size() + 1, conn.max_packet()));
  }
  if (mysql_real_query(m, sql.data(), sql.size()) != 0) return ConnectionFailed(m);
  StatementOutcome out;
  ReadSettings settings{dsn.parse_time, &dsn.loc};
  bool first = true;
  int status = 0;
  do {
    // Null means either a statement without a result set or a failure; a non-zero field count
    // below tells that rows were due and marks the failure.
    std::unique_ptr<MYSQL_RES, ResultFreer> res(mysql_use_result(m));
    if (res) {
      unsigned fields = mysql_num_fields(res.get());
      std::vector<Column> columns = ColumnsOf(mysql_fetch_fields(res.get()), fields, dsn);
      std::vector<Cell> cells(fields);
      while (MYSQL_ROW row = mysql_fetch_row(res.get())) {
        if (!first) continue;  // later results of a multi-statement text are drained
        // Values may contain zero bytes, so their lengths come from the library and not from a
        // terminator.
        unsigned long* lengths = mysql_fetch_lengths(res.get());
        for (unsigned i = 0; i < fields; ++i) {
          cells[i] = Cell{row[i], row[i] ? lengths[i] : 0, row[i] == nullptr};
        }
        ++out.rows;
        on_row(Row(columns, cells, settings));
      }
      // mysql_fetch_row returns null both at the end of the rows and on an error, and only the
      // error number tells them apart.
      if (mysql_errno(m) != 0) {
        StatementOutcome failed = ConnectionFailed(m);
        failed.result_set = true;
        failed.rows = out.rows;
        return failed;
      }
      if (first) out.result_set = true;
    } else if (mysql_field_count(m) != 0) {
      return ConnectionFailed(m);
    } else if (first) {
      out.affected = static_cast<int64_t>(mysql_affected_rows(m));
      out.insert_id = static_cast<int64_t>(mysql_insert_id(m));
    }
    first = false;
    // 0 means another result follows, -1 that there are no more, and a positive value an error.
    // Results left unread would block the next statement on the connection.
    status = mysql_next_result(m);
  } while (status == 0);
  // An error in a later statement fails the whole call, even after rows of the first one went to
  // on_row.
  if (status > 0) return ConnectionFailed(m);
  return out;
}

}  // namespace

StatementOutcome RunStatement(Connection& conn, const Dsn& dsn, std::string_view sql,
                              const Params& params, const RowCallback& on_row) {
  // Without values there is no count check here, so a "?" in the text goes to the server as it is.
  if (params.empty()) return RunText(conn, dsn, sql, on_row);
  if (!dsn.interpolate_params) return RunPrepared(conn, dsn, sql, params, on_row);
  // The options borrow dsn.loc and conn, so they must not be kept beyond this call.
  InterpolateOptions options{&dsn.loc, dsn.time_truncate,
                             [&conn](std::string_view text) { return conn.Escape(text); }};
  frame::Result<std::string> text = InterpolateSql(sql, params, options);
  if (!text.ok()) return Failed(text.error());
  // The packet check in RunText sees the text with its values written in, so it covers their size
  // too.
  return RunText(conn, dsn, *text, on_row);
}

}  // namespace quarnel::db
