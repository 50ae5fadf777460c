// Carrying one statement over one connection: with values, as a server-side prepared
// statement (prepare, execute, close) or, when the DSN asks for it, substituted into the
// text; without values, as a plain query. Rows are handed to a callback as they arrive.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "common/db/connection.h"
#include "common/db/dsn.h"
#include "common/db/row.h"
#include "common/db/value.h"
#include "frame/core/error.h"

namespace quarnel::db {

struct StatementOutcome {
  frame::Error error;
  ErrorNumber number;       // library error number behind `error`, 0 for our own errors
  bool result_set = false;  // the statement returned rows
  int64_t rows = 0;         // rows received
  int64_t affected = 0;     // without a result set: rows the server reports as affected
  int64_t insert_id = 0;    // without a result set: id the server assigned
};

// Called for each row in the server's order. Rows arrive only when the statement returns
// a result set; all of them are read from the connection whatever the callback does.
using RowCallback = std::function<void(const Row&)>;

StatementOutcome RunStatement(Connection& conn, const Dsn& dsn, std::string_view sql,
                              const Params& params, const RowCallback& on_row);

}  // namespace quarnel::db
