// A route table of an HTTP server: patterns and their handlers, as the metrics agent and the
// development server serve them.
//
// A pattern that ends in "/" takes its whole subtree ("/debug/pprof/" takes
// "/debug/pprof/heap"), and "/" takes every request target no other pattern takes, also one
// that is not a path ("*", "host:port"); any other pattern takes only its exact path. Of the
// patterns that take a path, the longest wins. A path that no pattern takes answers 404
// "404 page not found", a subtree's path without its slash ("/debug/pprof") included: there
// are no redirects. Handlers answer every request method alike.
//
// Routes are attached while the server is being built and read while it serves; the table
// takes a lock for both, so a late attachment is still safe.
#pragma once

#include <httplib.h>

#include <functional>
#include <string>
#include <vector>

#include "frame/base/mutex.h"
#include "frame/core/error.h"

namespace quarnel::frame::http {

using HttpHandler = std::function<void(const httplib::Request&, httplib::Response&)>;

class RouteTable {
 public:
  // Attaches `handler` at `pattern`. With `reads_body` the server reads the request's body
  // for the handler (only for exact patterns; other handlers never see a body). Fails for an
  // empty pattern and for a pattern already attached; the table is then unchanged.
  Error Attach(const std::string& pattern, HttpHandler handler, bool reads_body = false);

  // The attached patterns, in the order of attachment.
  std::vector<std::string> Patterns() const;
  // The exact patterns whose handlers read the request's body.
  std::vector<std::string> BodyPatterns() const;
  // True when the route that takes `path` reads the request's body.
  bool ReadsBody(const std::string& path) const;

  // Answers `req` by its path, as described above.
  void Serve(const httplib::Request& req, httplib::Response& res) const;

 private:
  struct Route {
    std::string pattern;
    HttpHandler handler;
    bool reads_body = false;
  };
  // The route that takes `path`, or null.
  const Route* Match(const std::string& path) const ABSL_SHARED_LOCKS_REQUIRED(mu_);

  mutable SharedMutex mu_;
  std::vector<Route> routes_ ABSL_GUARDED_BY(mu_);  // in the order of attachment
};

// Sets the usual answer of a missing page: 404, "404 page not found" and a line break, as
// plain text.
void NotFound(httplib::Response& res);

}  // namespace quarnel::frame::http
