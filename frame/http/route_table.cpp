/*
 * Keeps routes in a list in order of attachment and finds the one for a path by a linear scan, so
 * lookups cost time in proportion to the number of routes. Attaching takes the lock exclusively,
 * while lookups share it.
 */
#include "frame/http/route_table.h"

#include <mutex>

namespace quarnel::frame::http {

Error RouteTable::Attach(const std::string& pattern, HttpHandler handler, bool reads_body) {
  if (pattern.empty()) return Error::Plain("http: invalid pattern");
  // Held from the duplicate check through the insertion, so two threads cannot both attach the
  // same pattern.
  WriterMutexLock lock(mu_);
  for (const Route& r : routes_) {
    if (r.pattern == pattern) return Error::Plain("http: multiple registrations for " + pattern);
  }
  // A subtree pattern drops `reads_body` without an error.
  routes_.push_back({pattern, std::move(handler), reads_body && pattern.back() != '/'});
  return {};
}

std::vector<std::string> RouteTable::Patterns() const {
  ReaderMutexLock lock(mu_);
  std::vector<std::string> patterns;
  for (const Route& r : routes_) patterns.push_back(r.pattern);
  return patterns;
}

std::vector<std::string> RouteTable::BodyPatterns() const {
  ReaderMutexLock lock(mu_);
  std::vector<std::string> patterns;
  for (const Route& r : routes_) {
    if (r.reads_body) patterns.push_back(r.pattern);
  }
  return patterns;
}

// The result points into `routes_`, where an insertion may move the elements, so it must not be
// used after the lock is released.
const RouteTable::Route* RouteTable::Match(const std::string& path) const {
  const Route* best = nullptr;
  for (const Route& r : routes_) {
    // "/" also takes the targets that are not paths ("*", "host:port").
    bool takes = r.pattern == "/" ||
                 (r.pattern.back() == '/' ? path.starts_with(r.pattern) : path == r.pattern);
    if (takes && (best == nullptr || r.pattern.size() > best->pattern.size())) best = &r;
  }
  return best;
}

bool RouteTable::ReadsBody(const std::string& path) const {
  ReaderMutexLock lock(mu_);
  const Route* route = Match(path);
  return route != nullptr && route->reads_body;
}

void RouteTable::Serve(const httplib::Request& req, httplib::Response& res) const {
  HttpHandler handler;
  {
    ReaderMutexLock lock(mu_);
    const Route* route = Match(req.path);
    // Copied, so that the call below needs neither the lock nor the route. It stays empty when no
    // route takes the path, which leads to the 404.
    if (route != nullptr) handler = route->handler;
  }
  // Outside the lock: handlers may take long (a CPU profile takes seconds).
  if (handler) {
    handler(req, res);
  } else {
    NotFound(res);
  }
}

void NotFound(httplib::Response& res) {
  res.status = 404;
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_content("404 page not found\n", "text/plain; charset=utf-8");
}

}  // namespace quarnel::frame::http
