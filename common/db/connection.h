// One connection to the server, opened by the rules of a DSN. Used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/db/dsn.h"
#include "common/db/mysql_error.h"
#include "frame/core/result.h"

struct st_mysql;

namespace quarnel::db {

class Connection {
 public:
  // Connects (TCP keep-alive on), logs in, then sends the DSN's SET NAMES and system
  // variable statements and, for maxAllowedPacket <= 0, reads the server's packet limit.
  static frame::Result<std::unique_ptr<Connection>> Open(const Dsn& dsn);

  // Takes ownership of a connected or freshly initialized library handle.
  explicit Connection(st_mysql* mysql) : mysql_(mysql) {}
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  st_mysql* mysql() const { return mysql_; }
  // Largest packet this connection sends.
  int64_t max_packet() const { return max_packet_; }

  // Whether an idle connection has been closed by the server (or has unexpected input,
  // which makes it unusable too). Cheap: one poll of the socket.
  bool LooksClosed() const;

  // Sends `sql` as a plain query and discards any result.
  frame::Error Run(std::string_view sql);
  // Checks that the server answers.
  frame::Error Ping();
  // The error number of the last failure on this connection.
  ErrorNumber last_error() const;

  // `text` escaped for a single-quoted literal under this connection's character set and
  // SQL mode.
  std::string Escape(std::string_view text) const;

 private:
  frame::Error SetUpSession(const Dsn& dsn);

  st_mysql* mysql_;
  int64_t max_packet_ = 0;
};

}  // namespace quarnel::db
