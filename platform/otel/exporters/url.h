// Collector addresses written as URLs: scheme://host[:port][/path][?query].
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

  // scheme://host:port as the HTTP client takes it (brackets restored, port when given).
  std::string Origin() const;
};

// Parses `text`; nullopt with `error` set when it is not an absolute URL with a host.
// User information ("user:pass@") is not accepted: credentials do not belong in a
// configuration value that is logged.
std::optional<Url> ParseUrl(std::string_view text, std::string* error);

}  // namespace otel::exporter
