#include "frame/http/server.h"

#include <cerrno>
#include <cstring>
#include <exception>

#include "frame/base/listen_address.h"
#include "frame/log/log.h"

namespace quarnel::frame::http {
namespace {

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
               const FrontLimits& limits) {
  // What the answers' keep-alive headers announce; the front enforces them.
  server.set_keep_alive_timeout(
      std::chrono::duration_cast<std::chrono::seconds>(limits.idle_limit).count());
  server.set_keep_alive_max_count(limits.max_requests_per_connection);
  server.set_payload_max_length(limits.max_body);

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

Server::Server(ServerSetup setup)
    : setup_(std::move(setup)),
      workers_(setup_.name + "-conn", kConnectionThreads),
      waiting_(setup_.name, 1) {
  // The library's server is configured before the waiting task is submitted (the executor's
  // lock orders the two) and is then used only from the front's workers.
  Configure(server_, setup_.routes, setup_.limits);
  waiting_.Submit([this] { Serve(); });
}

Server::~Server() {
  MutexLock lock(mu_);
  stopping_ = true;
  if (front_) front_->Stop();
}

void Server::Serve() {
  {
    MutexLock lock(mu_);
    if (stopping_) return;
  }
  log::Infof("{}", setup_.start_line);
  std::string address = setup_.host + ":" + std::to_string(setup_.port);
  std::string problem;
  UniqueFd socket = Bind(setup_.port, address, problem);
  if (!socket) {
    log::Errorf("{}", problem);
    return;
  }
  HttpFront* front = nullptr;
  {
    MutexLock lock(mu_);
    if (stopping_) return;
    front_ = std::make_unique<HttpFront>(std::move(socket), server_, workers_, setup_.limits);
    front = front_.get();
  }
  // The front lives until this server is destroyed, which first ends this loop.
  if (!front->Run()) {
    log::Errorf("serve http {}: {}", address, std::strerror(errno));
  }
}

}  // namespace quarnel::frame::http
