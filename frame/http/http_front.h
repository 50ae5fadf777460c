// The connection side of the HTTP servers: one thread per server waits on every connection
// at once (epoll) and gathers each request whole, and only a complete request takes one of
// the server's worker threads, which answers it and gives the connection back. A client
// that sends slowly, or sends nothing, therefore holds a descriptor and a buffer but never
// a thread, and cannot keep other callers of the port out:
//   - a request must be complete within `request_limit` of the moment the server began
//     waiting for it, and a kept-alive connection without a new byte is closed after
//     `idle_limit`;
//   - at most `max_connections` connections wait for a request; one more closes the one
//     that has waited longest;
//   - heads above `max_head` bytes (431), bodies above `max_body` (413) and bodies without
//     a Content-Length (411) are refused before they are read;
//   - at most `max_queued` complete requests wait for a worker (503 beyond); the whole
//     answer to a request must be written within `write_limit`.
// A worker answers with the HTTP library's own request handling, reading the request from
// the gathered bytes, so routes, answers and keep-alive headers are the library's. The
// library parses only the methods it knows and answers any other 400, while routes answer
// every method alike: a request with another method (any token) reaches the library under
// a stand-in and the routes under its own name.
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>

#include "frame/base/fd.h"
#include "frame/base/mutex.h"
#include "frame/core/executor.h"

namespace quarnel::frame::http {

// The HTTP library's server with its request handling opened to the front: answers one
// request read from `stream`.
class RequestServer : public httplib::Server {
 public:
  // `method`, when not empty, is the request's own method, which the routes see in place of
  // the stand-in in the request line the library reads.
  bool AnswerOne(httplib::Stream& stream, bool close_after, bool& closed,
                 const std::string& method) {
    return process_request(stream, close_after, closed, [&method](httplib::Request& req) {
      if (!method.empty()) req.method = method;
    });
  }
  // The library streams an answer's body only while it takes its listening socket for open.
  void ListeningOn(int fd) { svr_sock_ = fd; }
};

struct FrontLimits {
  std::chrono::milliseconds request_limit{10'000};
  std::chrono::milliseconds idle_limit{5'000};
  std::chrono::milliseconds write_limit{10'000};
  size_t max_connections = 512;
  size_t max_head = 32 * 1024;
  size_t max_body = 64 * 1024;
  size_t max_queued = 64;
  size_t max_requests_per_connection = 100;
};

class HttpFront {
 public:
  // Serves the connections of `listener` (bound and listening) with `server` on `workers`.
  // All three must outlive the front; the destructor waits for the answers in progress, and
  // the thread of Run() must have returned before it.
  HttpFront(UniqueFd listener, RequestServer& server, Executor& workers, FrontLimits limits);
  ~HttpFront();
  HttpFront(const HttpFront&) = delete;
  HttpFront& operator=(const HttpFront&) = delete;

  // Waits on the connections on the calling thread until Stop(). False, with errno set, when
  // the front could not be set up.
  bool Run();
  // Ends Run() (connections being answered finish on their workers). Safe from any thread.
  void Stop();

 private:
  struct Connection;
  using ConnectionPtr = std::shared_ptr<Connection>;

  void AcceptAll();
  void ReadFrom(const ConnectionPtr& connection);
  void Advance(const ConnectionPtr& connection);
  bool Watch(int fd, uint32_t events);  // adds `fd` to the epoll set
  void Hold(const ConnectionPtr& connection);
  // Takes `fd` out of the waiting set; it closes with its connection's last holder.
  void Drop(int fd);
  void Refuse(const ConnectionPtr& connection, int status);
  // `method`: the request's own method where the bytes carry a stand-in (empty otherwise).
  void Dispatch(const ConnectionPtr& connection, size_t size, std::string method);
  void Answer(const ConnectionPtr& connection, size_t size, const std::string& method);
  void TakeReturned();
  void Sweep();

  const FrontLimits limits_;
  UniqueFd listener_;
  RequestServer& server_;
  Executor& workers_;
  const UniqueFd epoll_;
  const UniqueFd wake_;  // eventfd: a connection came back from a worker, or Stop()

  // Connections waiting for a request; only the Run() thread touches them.
  std::unordered_map<int, ConnectionPtr> waiting_;
  std::chrono::steady_clock::time_point accept_paused_until_{};

  Mutex mu_;
  std::deque<ConnectionPtr> returned_ ABSL_GUARDED_BY(mu_);
  bool stopping_ ABSL_GUARDED_BY(mu_) = false;
};

}  // namespace quarnel::frame::http
