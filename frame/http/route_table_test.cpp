#include "frame/http/route_table.h"

#include <gtest/gtest.h>

#include <string>

namespace quarnel::frame::http {
namespace {

// A handler that answers with its pattern.
HttpHandler Named(const std::string& pattern) {
  return [pattern](const httplib::Request&, httplib::Response& res) {
    res.status = 200;
    res.body = pattern;
  };
}

// Which route answers a path: a table with the catch-all "/" (as the development server's)
// and one without it (as the metrics agent's).
TEST(RouteTable, WhichRouteAnswers) {
  RouteTable with_root, without_root;
  for (const char* pattern : {"/", "/healthz", "/debug/pprof/", "/debug/pprof/cmdline"}) {
    ASSERT_FALSE(with_root.Attach(pattern, Named(pattern)));
  }
  for (const char* pattern : {"/metrics", "/debug/pprof/", "/debug/pprof/cmdline"}) {
    ASSERT_FALSE(without_root.Attach(pattern, Named(pattern)));
  }
  struct Case {
    const RouteTable* table;
    std::string path;
    int status;
    std::string body;
  };
  const std::string missing = "404 page not found\n";
  const Case cases[] = {
      {&with_root, "/healthz", 200, "/healthz"},
      {&with_root, "/healthz/more", 200, "/"},
      {&with_root, "/debug/pprof/heap", 200, "/debug/pprof/"},            // a subtree
      {&with_root, "/debug/pprof/cmdline", 200, "/debug/pprof/cmdline"},  // the longest
      {&with_root, "/debug/pprof/cmdline/x", 200, "/debug/pprof/"},
      // A subtree's path without its slash is not the subtree, and is not redirected.
      {&with_root, "/debug/pprof", 200, "/"},
      {&without_root, "/debug/pprof", 404, missing},
      // Request targets that are not paths: "/" takes them too.
      {&with_root, "*", 200, "/"},
      {&with_root, "127.0.0.1:80", 200, "/"},
      {&without_root, "*", 404, missing},
      {&without_root, "/", 404, missing},
      {&without_root, "/healthz", 404, missing},
      {&without_root, "/metrics", 200, "/metrics"},
  };
  for (const Case& c : cases) {
    httplib::Request req;
    req.method = "GET";
    req.path = c.path;
    req.target = c.path;
    httplib::Response res;
    c.table->Serve(req, res);
    EXPECT_EQ(res.status, c.status) << c.path;
    EXPECT_EQ(res.body, c.body) << c.path;
    EXPECT_FALSE(res.has_header("Location")) << c.path;
  }
}

}  // namespace
}  // namespace quarnel::frame::http
