#include "frame/base/url_credentials.h"

#include <gtest/gtest.h>

namespace quarnel::frame {
namespace {

TEST(UrlCredentialsTest, RedactsAndTakesTheUserInformation) {
  struct Case {
    std::string url;
    std::string redacted;
    std::string without;  // the URL without its credentials
    std::string user, password;
  };
  const Case cases[] = {
      {"http://admin:s3cret@zipkin:9411/api/v2/spans",
       "http://admin:******@zipkin:9411/api/v2/spans", "http://zipkin:9411/api/v2/spans", "admin",
       "s3cret"},
      // host:port endpoints (OTLP) have no scheme.
      {"admin:s3cret@collector:4318", "admin:******@collector:4318", "collector:4318", "admin",
       "s3cret"},
      // A user alone may be a token: it is masked whole.
      {"https://tok3n@host/report", "https://******@host/report", "https://host/report", "tok3n",
       ""},
      // The user information ends at the authority's last "@"; percent escapes are decoded.
      {"http://u%40x:p@ss:w@host?q", "http://u%40x:******@host?q", "http://host?q", "u@x",
       "p@ss:w"},
      // An "@" after the authority is not user information.
      {"http://host/a@b?mail=x@y", "http://host/a@b?mail=x@y", "http://host/a@b?mail=x@y", "", ""},
      {"http://host:80", "http://host:80", "http://host:80", "", ""},
      {"", "", "", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RedactUrl(c.url), c.redacted) << c.url;
    UrlCredentials taken = TakeUrlCredentials(c.url);
    EXPECT_EQ(taken.url, c.without) << c.url;
    EXPECT_EQ(taken.present, c.redacted != c.url) << c.url;
    EXPECT_EQ(taken.user, c.user) << c.url;
    EXPECT_EQ(taken.password, c.password) << c.url;
  }
}

}  // namespace
}  // namespace quarnel::frame
