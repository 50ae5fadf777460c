// The database layer's entry points: opening handles from a DSN at start-up.
//
//   db::Config c = db::NewDB(db::NewMysql(source));   // c.DB is the handle
//
// `NewMysql` runs the whole opening sequence (parse the DSN, make the pool, read the server
// version, ping) and ends start-up when it fails. `Open` is the same sequence returning
// the error instead, for tests and tools.
#pragma once

#include <functional>
#include <memory>
#include <source_location>
#include <string_view>

#include "common/db/handle.h"
#include "frame/core/result.h"

namespace quarnel::db {

struct Config {
  std::shared_ptr<Handle> DB;
};

// Fills a Config.
using Option = std::function<void(Config&)>;

struct OpenOptions {
  ReturningRule returning = ReturningRule::kByServerVersion;
  SqlLog* log = nullptr;       // null: the shared writer on standard output
  size_t max_idle = kMaxIdle;  // idle connections the pool keeps
};

// Opens a handle from the DSN text `source`: parses it, makes the pool, reads the server's
// version (the first connection), decides RETURNING and pings.
frame::Result<std::shared_ptr<Handle>> Open(std::string_view source,
                                            const OpenOptions& options = {});

// Opens a handle like Open and returns the option that stores it in Config::DB. On
// failure it does not return: it writes the SQL log's failure message (not for the removed
// DSN key strict), reports the error on standard error and ends the process with status 2.
Option NewMysql(std::string_view source, const OpenOptions& options = {});

// A fresh Config with each option applied in order.
template <typename... Options>
Config NewDB(const Options&... options) {
  Config config;
  (options(config), ...);
  return config;
}

}  // namespace quarnel::db
