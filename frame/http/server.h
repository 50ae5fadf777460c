// One HTTP server of the process (the metrics agent or the development server): serves a
// route table on host:port from threads of its own until it is destroyed.
//
// Serving must not disturb the RPC server, and one HTTP caller must not keep the others out,
// so each server is bounded by its FrontLimits (http_front.h tells how; the defaults are the
// process's bounds):
//   - one thread waits on every connection and gathers each request whole; only complete
//     requests go to the kConnectionThreads threads that answer them, at most `max_queued`
//     waiting for one (503 beyond);
//   - a request must arrive whole within `request_limit`, a kept-alive connection is closed
//     after `idle_limit` without a request or after `max_requests_per_connection` requests,
//     and an answer must be written within `write_limit`;
//   - at most `max_connections` connections wait for a request (one more closes the longest
//     waiting); request heads are limited to `max_head` bytes (431) and bodies to `max_body`
//     bytes (413);
//   - the listening socket is bound without SO_REUSEPORT, so a busy port is reported instead
//     of shared.
// A slow or stuck client therefore costs a descriptor and a buffer for a bounded time, and
// the RPC server nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "frame/base/mutex.h"
#include "frame/core/executor.h"
#include "frame/http/http_front.h"
#include "frame/http/route_table.h"

namespace quarnel::frame::http {

inline constexpr size_t kConnectionThreads = 4;

struct ServerSetup {
  std::string name;  // names the server's threads ("metrics-agent", "dev-http")
  std::string host;  // empty: every interface, IPv6 and IPv4
  int64_t port = 0;
  std::string start_line;  // the info line written before it binds
  std::shared_ptr<const RouteTable> routes;
  FrontLimits limits;
};

class Server {
 public:
  // Serves in a background task: writes `start_line` as an info line, binds host:port and
  // serves until destruction. A failure to bind or to serve is written as one error line
  // with its cause ("listen tcp 127.0.0.1:9101: bind: Address already in use"), and the
  // server then serves nothing; the process carries on.
  explicit Server(ServerSetup setup);
  // Stops serving: the listener and the waiting connections close, the answers in progress
  // finish, and every thread of the server ends.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

 private:
  void Serve();

  // Constant after construction.
  const ServerSetup setup_;

  // Declared so that destruction ends the waiting thread first, then the front (which
  // waits for the workers' answers), and the workers last.
  Executor workers_;
  RequestServer server_;
  Mutex mu_;
  std::unique_ptr<HttpFront> front_ ABSL_GUARDED_BY(mu_);
  bool stopping_ ABSL_GUARDED_BY(mu_) = false;
  Executor waiting_;  // the front's thread: waits on every connection
};

}  // namespace quarnel::frame::http
