// Collector URLs: what the exporters take from an endpoint text.
#include "platform/otel/exporters/url.h"

#include <gtest/gtest.h>

namespace otel::exporter {
namespace {

TEST(UrlTest, SplitsEndpoints) {
  struct Case {
    std::string text;
    std::string origin, host, port, target;  // origin "" means: rejected
  };
  const Case cases[] = {
      {"http://host:14268/api/traces", "http://host:14268", "host", "14268", "/api/traces"},
      {"udp://127.0.0.1:6831", "udp://127.0.0.1:6831", "127.0.0.1", "6831", "/"},
      {"HTTPS://collector/api/v2/spans?x=1#frag", "https://collector", "collector", "",
       "/api/v2/spans?x=1"},
      {"http://[::1]:9411?q", "http://[::1]:9411", "::1", "9411", "/?q"},
      {"localhost:4318", "", "", "", ""},  // no scheme
      {"http://:80/x", "", "", "", ""},    // no host
      {"http://user:pw@host/x", "", "", "", ""},
      {"http://host:port/x", "", "", "", ""},
      {"1http://host", "", "", "", ""},
  };
  for (const Case& c : cases) {
    std::string error;
    auto url = ParseUrl(c.text, &error);
    ASSERT_EQ(url.has_value(), !c.origin.empty()) << c.text << ": " << error;
    if (!url) {
      EXPECT_TRUE(error.starts_with("parse \"" + c.text + "\": ")) << error;
      continue;
    }
    EXPECT_EQ(url->Origin(), c.origin);
    EXPECT_EQ(url->host, c.host);
    EXPECT_EQ(url->port, c.port);
    EXPECT_EQ(url->target, c.target);
  }
}

}  // namespace
}  // namespace otel::exporter
