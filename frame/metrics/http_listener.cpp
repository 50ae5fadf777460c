#include "frame/metrics/http_listener.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <vector>

#include "frame/base/listen_address.h"
#include "frame/base/mutex.h"
#include "frame/base/no_destructor.h"
#include "frame/core/executor.h"
#include "frame/log/log.h"
#include "frame/metrics/http_front.h"

namespace quarnel::frame::metrics {
namespace {

// One server with its threads. Never destroyed: it serves until the process ends, and
// destroying the executors at exit would wait for a serving thread that never returns.
// The server is configured before its waiting task is submitted (the executor's lock orders
// the two) and is then used only from the front's workers.
struct Listener {
  explicit Listener(const std::string& name)
      : waiting(name, 1), workers(name + "-conn", kConnectionThreads) {}

  Executor waiting;  // the front's thread: waits on every connection
  Executor workers;  // answer complete requests
  RequestServer server;
  std::unique_ptr<HttpFront> front;
};

Listener& NewListener(const std::string& name) {
  static NoDestructor<Mutex> mu;
  static NoDestructor<std::vector<std::unique_ptr<Listener>>> listeners ABSL_GUARDED_BY(mu.get());
  MutexLock lock(mu.get());
  listeners->push_back(std::make_unique<Listener>(name));
  return *listeners->back();
}

std::string RegexEscape(const std::string& text) {
  static const std::string special = R"(\^$.|?*+()[]{})";
  std::string out;
  for (char c : text) {
    if (special.find(c) != std::string::npos) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

void Configure(httplib::Server& server, const std::shared_ptr<const RouteTable>& routes) {
  // What the answers' keep-alive headers announce; the front enforces them.
  server.set_keep_alive_timeout(kKeepAliveIdle.count());
  server.set_keep_alive_max_count(kKeepAliveRequests);
  server.set_payload_max_length(kMaxRequestBody);

  // Every request is answered from the route table before the library's own routing, which
  // would read a body first: only the routes that want a body leave the request to the
  // library, which reads it and then hands it to the same table.
  server.set_pre_routing_handler([routes](const httplib::Request& req, httplib::Response& res) {
    bool may_carry_body = req.method == "POST" || req.method == "PUT" || req.method == "PATCH" ||
                          req.method == "DELETE";
    if (may_carry_body && routes->ReadsBody(req.path)) {
      return httplib::Server::HandlerResponse::Unhandled;
    }
    routes->Serve(req, res);
    return httplib::Server::HandlerResponse::Handled;
  });
  auto serve = [routes](const httplib::Request& req, httplib::Response& res) {
    routes->Serve(req, res);
  };
  for (const std::string& pattern : routes->BodyPatterns()) {
    std::string exact = RegexEscape(pattern);
    server.Post(exact, serve);
    server.Put(exact, serve);
    server.Patch(exact, serve);
    server.Delete(exact, serve);
  }
  server.set_exception_handler(
      [](const httplib::Request& req, httplib::Response& res, std::exception_ptr ep) {
        std::string what = "unknown exception";
        try {
          std::rethrow_exception(ep);
        } catch (const std::exception& e) {
          what = e.what();
        } catch (...) {
        }
        log::Errorf("http {} {}: {}", req.method, req.path, what);
        res.status = 500;
        res.set_content("500 internal server error\n", "text/plain; charset=utf-8");
      });
}

// Opens the listener; the problem in the usual words when it cannot.
UniqueFd Bind(int64_t port, const std::string& address, std::string& problem) {
  if (port < 0 || port > 65535) {
    problem = "listen tcp " + address + ": invalid port";
    return {};
  }
  return OpenListener(address, problem);
}

}  // namespace

void ServeInBackground(HttpServerSetup setup) {
  Listener* listener = &NewListener(setup.name);
  Configure(listener->server, setup.routes);
  listener->waiting.Submit([listener, setup = std::move(setup)] {
    log::Infof("{}", setup.start_line);
    std::string address = setup.host + ":" + std::to_string(setup.port);
    std::string problem;
    UniqueFd socket = Bind(setup.port, address, problem);
    if (!socket) {
      log::Errorf("{}", problem);
      return;
    }
    FrontLimits limits;
    limits.request_limit = kRequestLimit;
    limits.idle_limit = kKeepAliveIdle;
    limits.write_limit = kWriteLimit;
    limits.max_connections = kMaxConnections;
    limits.max_body = kMaxRequestBody;
    limits.max_queued = kMaxQueuedRequests;
    limits.max_requests_per_connection = kKeepAliveRequests;
    listener->front =
        std::make_unique<HttpFront>(std::move(socket), listener->server, listener->workers, limits);
    if (!listener->front->Run()) {
      log::Errorf("serve http {}: {}", address, std::strerror(errno));
    }
  });
}

}  // namespace quarnel::frame::metrics
