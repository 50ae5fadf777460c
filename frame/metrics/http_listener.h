// One HTTP server of the process (the metrics agent or the development server): serves a
// route table on host:port from background threads until the process ends. Never stopped.
//
// Serving must not disturb the RPC server, and one HTTP caller must not keep the others out,
// so each HTTP server is bounded (http_front.h tells how):
//   - one thread waits on every connection and gathers each request whole; only complete
//     requests go to the kConnectionThreads threads that answer them, at most
//     kMaxQueuedRequests waiting for one (503 beyond);
//   - a request must arrive whole within kRequestLimit, a kept-alive connection is closed
//     after kKeepAliveIdle without a request or after kKeepAliveRequests requests, and an
//     answer must be written within kWriteLimit;
//   - at most kMaxConnections connections wait for a request (one more closes the longest
//     waiting); request heads are limited to 32 KiB (431) and bodies to kMaxRequestBody
//     bytes (413);
//   - the listening socket is bound without SO_REUSEPORT, so a busy port is reported instead
//     of shared.
// A slow or stuck client therefore costs a descriptor and a buffer for a bounded time, and
// the RPC server nothing.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "frame/metrics/route_table.h"

namespace quarnel::frame::metrics {

inline constexpr size_t kConnectionThreads = 4;
inline constexpr size_t kMaxQueuedRequests = 64;
inline constexpr size_t kMaxConnections = 512;
inline constexpr std::chrono::seconds kRequestLimit{10};
inline constexpr std::chrono::seconds kWriteLimit{10};
inline constexpr std::chrono::seconds kKeepAliveIdle{5};
inline constexpr size_t kKeepAliveRequests = 100;
inline constexpr size_t kMaxRequestBody = 64 * 1024;

struct HttpServerSetup {
  std::string name;  // names the server's threads ("metrics-agent", "dev-http")
  std::string host;  // empty: every interface, IPv6 and IPv4
  int64_t port = 0;
  std::string start_line;                    // the info line written before it binds
  std::shared_ptr<const RouteTable> routes;  // kept for the life of the process
};

// In a background task: writes `start_line` as an info line, binds host:port and serves
// until the process ends. A failure to bind or to serve is written as one error line with
// its cause ("listen tcp 127.0.0.1:9101: bind: Address already in use"), and that server
// ends; the process carries on.
void ServeInBackground(HttpServerSetup setup);

}  // namespace quarnel::frame::metrics
