// Network addresses written as "host:port": the one way the process splits them (listen
// addresses, peers, data sources, published addresses).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quarnel::frame {

struct HostPort {
  std::string_view host;  // without the brackets of an IPv6 address
  std::string_view port;  // may be empty ("host:")
};

// Splits "host:port", "[v6]:port" or ":port" at the colon before the port. Empty when
// there is no colon, when an unbracketed host holds a colon ("::1:80": which colon?) or
// when brackets do not enclose the whole host; `problem` then says which, in the words
// "missing port in address", "too many colons in address" or "missing ']' in address".
std::optional<HostPort> SplitHostPort(std::string_view address, std::string* problem = nullptr);

}  // namespace quarnel::frame
