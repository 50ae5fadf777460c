// Collector URLs: what the exporters take from an endpoint text.
#include "platform/otel/exporters/url.h"

#include <gtest/gtest.h>

namespace otel::exporter {
namespace {

TEST(UrlTest, SplitsEndpoints) {
  struct Case {
    std::string text;
    std::string origin, host, port, target;  // origin "" means: rejected
    std::string user, password;
  };
  const Case cases[] = {
      {"http://host:14268/api/traces", "http://host:14268", "host", "14268", "/api/traces"},
      {"udp://127.0.0.1:6831", "udp://127.0.0.1:6831", "127.0.0.1", "6831", "/"},
      {"HTTPS://collector/api/v2/spans?x=1#frag", "https://collector", "collector", "",
       "/api/v2/spans?x=1"},
      {"http://[::1]:9411?q", "http://[::1]:9411", "::1", "9411", "/?q"},
      // Credentials are kept apart, decoded, and left out of the origin.
      {"http://admin:s3cr%40t@zipkin:9411/api/v2/spans", "http://zipkin:9411", "zipkin", "9411",
       "/api/v2/spans", "admin", "s3cr@t"},
      // An empty user part sends nothing.
      {"http://@host:9411", "http://host:9411", "host", "9411", "/"},
      {"localhost:4318", "", "", "", ""},  // no scheme
      {"http://:80/x", "", "", "", ""},    // no host
      {"http://host:port/x", "", "", "", ""},
      {"1http://host", "", "", "", ""},
      // Rejected endpoints that hold a password: the error never shows it.
      {"http://admin:s3cret@zipkin:port/api", "", "", "", ""},
      {"http://admin:s3cret:9411/api", "", "", "", ""},  // the "@" forgotten
      {"http://admin:s3cret%zz@zipkin/api", "", "", "", ""},
  };
  for (const Case& c : cases) {
    std::string error;
    auto url = ParseUrl(c.text, &error);
    ASSERT_EQ(url.has_value(), !c.origin.empty()) << c.text << ": " << error;
    if (!url) {
      EXPECT_TRUE(error.starts_with("invalid URL: ")) << error;
      EXPECT_EQ(error.find("s3cret"), std::string::npos) << error;
      continue;
    }
    EXPECT_EQ(url->Origin(), c.origin);
    EXPECT_EQ(url->host, c.host);
    EXPECT_EQ(url->port, c.port);
    EXPECT_EQ(url->target, c.target);
    EXPECT_EQ(url->has_credentials, !c.user.empty()) << c.text;
    EXPECT_EQ(url->user, c.user);
    EXPECT_EQ(url->password, c.password);
  }
}

}  // namespace
}  // namespace otel::exporter
