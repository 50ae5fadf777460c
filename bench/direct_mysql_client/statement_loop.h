// The database work of one remote call, sent straight over MariaDB Connector/C: what the
// service's own store sends for the call, with the same exchanges (prepare, execute, fetch
// every row as text, close) and no gRPC, frame or pool around it.
#pragma once

#include <mysql.h>

#include <string>

#include "frame/core/result.h"

namespace quarnel::bench {

// Where to connect. The password comes from the environment, never the command line.
struct MysqlTarget {
  std::string host = "127.0.0.1";
  unsigned port = 3306;
  std::string user;
  std::string password;
  std::string database;
};

// One statement with one text parameter, e.g. the name search with its pattern.
struct StatementCall {
  std::string sql;
  std::string param;
};

// The name search of SearchTv and the MAC lookup of Auth, as the store writes them.
StatementCall NameSearch(const std::string& tv_name);
StatementCall MacLookup(const std::string& mac);

// A persistent connection of one thread.
class DirectConnection {
 public:
  static frame::Result<DirectConnection> Open(const MysqlTarget& target);
  DirectConnection(DirectConnection&& other) noexcept;
  DirectConnection& operator=(DirectConnection&&) = delete;
  ~DirectConnection();

  // Sends the statement once and reads every row. On failure `errno_out` holds the server's
  // (or client library's) error number.
  frame::Error Run(const StatementCall& call, unsigned& errno_out, size_t& rows_out);

 private:
  explicit DirectConnection(MYSQL* mysql) : mysql_(mysql) {}
  MYSQL* mysql_;
};

}  // namespace quarnel::bench
