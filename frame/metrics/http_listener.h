// One HTTP server of the process (the metrics agent or the development server): serves a
// route table on host:port from background threads until the process ends. Never stopped.
//
// Serving must not disturb the RPC server, so each HTTP server is bounded:
//   - one thread accepts connections, and at most kConnectionThreads threads serve them;
//     while kMaxWaitingConnections accepted connections wait for a thread, the accepting
//     thread serves the next one itself and so accepts nothing meanwhile;
//   - each read and each write of a connection gives up after kIoTimeout, a kept-alive
//     connection is closed after kKeepAliveIdle without a request or after
//     kKeepAliveRequests requests;
//   - request lines and header lines are limited by the HTTP library (8192 bytes each) and
//     request bodies to kMaxRequestBody bytes (413 beyond);
//   - the listening socket is bound without SO_REUSEPORT, so a busy port is reported instead
//     of shared.
// A slow or stuck client therefore holds at most one HTTP thread, and costs the RPC server
// nothing.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "frame/metrics/route_table.h"

namespace quarnel::frame::metrics {

inline constexpr size_t kConnectionThreads = 4;
inline constexpr size_t kMaxWaitingConnections = 16;
inline constexpr std::chrono::seconds kIoTimeout{5};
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
