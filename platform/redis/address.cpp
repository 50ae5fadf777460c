/*
 * Converts between server address text and Endpoint values. ParseEndpoints cuts a list at commas,
 * trims each piece and passes it to ParseEndpoint; the first bad entry fails the whole list.
 * Problems are reported as kConfig errors.
 */
#include "platform/redis/address.h"

#include <charconv>

namespace quarnel::redis {
namespace {

Error BadAddress(std::string_view text, std::string_view why) {
  return Error(Error::Kind::kConfig,
               "redis: bad address \"" + std::string(text) + "\": " + std::string(why));
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

std::string Endpoint::ToString() const {
  std::string port_text = std::to_string(port);
  // A colon in the host means an IPv6 address; without brackets ParseEndpoint would refuse the
  // text.
  if (host.find(':') != std::string::npos) return "[" + host + "]:" + port_text;
  return host + ":" + port_text;
}

Result<Endpoint> ParseEndpoint(std::string_view text) {
  Endpoint ep;
  std::string_view host = text;
  std::string_view port;
  if (!text.empty() && text.front() == '[') {
    size_t close = text.find(']');
    if (close == std::string_view::npos) return BadAddress(text, "missing ']'");
    host = text.substr(1, close - 1);
    std::string_view rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return BadAddress(text, "junk after ']'");
      port = rest.substr(1);
      if (port.empty()) return BadAddress(text, "empty port");
    }
  } else if (size_t colon = text.rfind(':'); colon != std::string_view::npos) {
    // In "fe80::1:6379" the port cannot be told from the address, so a second colon outside
    // brackets is refused.
    if (text.find(':') != colon) return BadAddress(text, "IPv6 addresses need brackets");
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    if (port.empty()) return BadAddress(text, "empty port");
  }
  if (host.empty()) return BadAddress(text, "empty host");
  ep.host = std::string(host);
  // Empty here only when no port was written, as "host:" was refused above; the default 6379 then
  // stays.
  if (!port.empty()) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    // "6379x" stops before the end, "0" and "70000" are out of range: all are refused.
    if (ec != std::errc() || end != port.data() + port.size() || value == 0 || value > 65535) {
      return BadAddress(text, "bad port");
    }
    ep.port = static_cast<uint16_t>(value);
  }
  return ep;
}

Result<std::vector<Endpoint>> ParseEndpoints(std::string_view text) {
  std::vector<Endpoint> out;
  while (!text.empty()) {
    size_t comma = text.find(',');
    std::string_view item = Trim(text.substr(0, comma));
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    if (item.empty()) continue;
    auto ep = ParseEndpoint(item);
    if (!ep.ok()) return ep.error();
    out.push_back(std::move(ep).value());
  }
  // A list such as " , " ends here, so a successful result has at least one entry, which Client
  // relies on when it takes seeds_.front().
  if (out.empty()) return Error(Error::Kind::kConfig, "redis: no address given");
  return out;
}

}  // namespace quarnel::redis
