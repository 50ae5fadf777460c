#include "frame/metrics/http_listener.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <exception>
#include <vector>

#include "frame/base/listen_address.h"
#include "frame/base/mutex.h"
#include "frame/base/no_destructor.h"
#include "frame/core/executor.h"
#include "frame/log/log.h"

namespace quarnel::frame::metrics {
namespace {

// The HTTP library's connection queue over one of the frame's executors. When too many
// accepted connections wait, the accepting thread serves the next one itself: that stops
// it from accepting more until a thread is free, so waiting connections stay bounded.
class ConnectionQueue : public httplib::TaskQueue {
 public:
  explicit ConnectionQueue(Executor& executor) : executor_(executor) {}

  void enqueue(std::function<void()> fn) override {
    if (executor_.Waiting() + executor_.Running() >= kConnectionThreads + kMaxWaitingConnections) {
      fn();
      return;
    }
    executor_.Submit(std::move(fn));
  }
  void shutdown() override { executor_.WaitIdle(); }

 private:
  Executor& executor_;
};

// One server with its threads. Never destroyed: it serves until the process ends, and
// destroying the executors at exit would wait for a serving thread that never returns.
// The executors are safe for concurrent use; the server is configured before its accepting
// task is submitted (the executor's lock orders the two) and is then used only by the
// library from the accepting and connection threads.
struct Listener {
  explicit Listener(const std::string& name)
      : accepting(name, 1), connections(name + "-conn", kConnectionThreads) {}

  Executor accepting;
  Executor connections;
  httplib::Server server;
};

Listener& NewListener(const std::string& name) {
  static NoDestructor<Mutex> mu;
  static NoDestructor<std::vector<std::unique_ptr<Listener>>> listeners ABSL_GUARDED_BY(mu.get());
  MutexLock lock(mu.get());
  listeners->push_back(std::make_unique<Listener>(name));
  return *listeners->back();
}

// Binding options: the address may be reused while old connections linger (SO_REUSEADDR),
// but a port in use by a listening socket is not shared (no SO_REUSEPORT); an IPv6 socket
// takes IPv4 too, for the every-interface address.
void SocketOptions(int fd) {
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  int zero = 0;
  setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof(zero));  // fails harmlessly on IPv4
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

void Configure(httplib::Server& server, const std::shared_ptr<const RouteTable>& routes,
               Executor& connections) {
  server.set_socket_options(SocketOptions);
  server.set_read_timeout(kIoTimeout);
  server.set_write_timeout(kIoTimeout);
  server.set_keep_alive_timeout(kKeepAliveIdle.count());
  server.set_keep_alive_max_count(kKeepAliveRequests);
  server.set_payload_max_length(kMaxRequestBody);
  server.set_tcp_nodelay(true);
  server.new_task_queue = [&connections] { return new ConnectionQueue(connections); };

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

// Binds the listener; the problem in the usual words when it cannot.
std::string Bind(httplib::Server& server, const std::string& host, int64_t port,
                 const std::string& address) {
  if (port < 0 || port > 65535) return "listen tcp " + address + ": invalid port";
  const int p = static_cast<int>(port);
  if (host.empty()) {
    // Every interface: the IPv6 wildcard takes IPv4 too; a host without IPv6 takes IPv4 only.
    if (server.bind_to_port("::", p) || server.bind_to_port("0.0.0.0", p)) return {};
  } else if (server.bind_to_port(host, p)) {
    return {};
  }
  std::string problem = ListenProblem(address);
  return problem.empty() ? "listen tcp " + address + ": cannot bind" : problem;
}

}  // namespace

void ServeInBackground(HttpServerSetup setup) {
  Listener* listener = &NewListener(setup.name);
  Configure(listener->server, setup.routes, listener->connections);
  listener->accepting.Submit([listener, setup = std::move(setup)] {
    log::Infof("{}", setup.start_line);
    std::string address = setup.host + ":" + std::to_string(setup.port);
    if (std::string problem = Bind(listener->server, setup.host, setup.port, address);
        !problem.empty()) {
      log::Errorf("{}", problem);
      return;
    }
    if (!listener->server.listen_after_bind()) {
      log::Errorf("serve http {}: the listener failed", address);
    }
  });
}

}  // namespace quarnel::frame::metrics
