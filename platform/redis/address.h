// Addresses of Redis servers: "host:port", "[v6-address]:port", or a host alone (port 6379).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/redis/error.h"

namespace quarnel::redis {

struct Endpoint {
  std::string host;  // a name or an IP address, without brackets
  uint16_t port = 6379;

  // "host:port", with brackets around an IPv6 address.
  std::string ToString() const;
  friend bool operator==(const Endpoint&, const Endpoint&) = default;
};

Result<Endpoint> ParseEndpoint(std::string_view text);

// A comma-separated list of addresses (blanks around entries ignored, empty entries skipped).
Result<std::vector<Endpoint>> ParseEndpoints(std::string_view text);

}  // namespace quarnel::redis
