// Collector addresses written as URLs: scheme://[user[:password]@]host[:port][/path][?query].
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace otel::exporter {

struct Url {
  std::string scheme;  // lower case
  std::string host;    // without brackets for an IPv6 literal
  std::string port;    // "" when not given
  std::string target;  // path and query, "/" when empty
  // The user information, percent-decoded, sent as HTTP basic authorisation; never part of
  // Origin() or of any error text.
  bool has_credentials = false;
  std::string user;
  std::string password;

  // scheme://host:port as the HTTP client takes it (brackets restored, port when given).
  std::string Origin() const;
};

// Parses `text`; nullopt with `error` set when it is not an absolute URL with a host. The
// error says what is wrong without quoting `text`, which may hold a password: the caller
// names the endpoint in the form it may show.
std::optional<Url> ParseUrl(std::string_view text, std::string* error);

}  // namespace otel::exporter
