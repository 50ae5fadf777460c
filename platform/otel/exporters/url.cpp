#include "platform/otel/exporters/url.h"

#include <algorithm>
#include <cctype>

#include "platform/otel/api/percent_decoding.h"

namespace otel::exporter {

std::string Url::Origin() const {
  std::string origin = scheme + "://";
  origin += host.find(':') != std::string::npos ? "[" + host + "]" : host;
  if (!port.empty()) origin += ":" + port;
  return origin;
}

std::optional<Url> ParseUrl(std::string_view text, std::string* error) {
  auto fail = [&](std::string_view why) -> std::optional<Url> {
    *error = "invalid URL: " + std::string(why);
    return std::nullopt;
  };
  size_t sep = text.find("://");
  if (sep == std::string_view::npos || sep == 0) return fail("missing scheme");
  Url url;
  url.scheme = std::string(text.substr(0, sep));
  if (!std::isalpha(static_cast<unsigned char>(url.scheme[0])) ||
      !std::all_of(url.scheme.begin(), url.scheme.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '+' || c == '-' || c == '.';
      })) {
    return fail("invalid scheme");
  }
  std::transform(url.scheme.begin(), url.scheme.end(), url.scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  std::string_view rest = text.substr(sep + 3);
  size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  std::string_view target = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  target = target.substr(0, target.find('#'));
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
    std::string_view user_info = authority.substr(0, at);
    authority.remove_prefix(at + 1);
    size_t colon = user_info.find(':');
    auto user = internal::PercentDecodeUtf8(user_info.substr(0, colon));
    auto password = internal::PercentDecodeUtf8(
        colon == std::string_view::npos ? std::string_view() : user_info.substr(colon + 1));
    if (!user || !password) return fail("invalid escape in the user information");
    url.has_credentials = !user_info.empty();
    url.user = *std::move(user);
    url.password = *std::move(password);
  }
  std::string_view host = authority, port;
  if (authority.starts_with('[')) {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return fail("missing ']' in host");
    host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return fail("invalid port");
      port = after.substr(1);
    }
  } else if (size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
    // Only a bracketed IPv6 literal holds colons.
    if (host.find(':') != std::string_view::npos) return fail("invalid host");
  }
  if (host.empty()) return fail("missing host");
  if (!std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c); }) ||
      port.size() > 5) {
    return fail("invalid port");
  }
  url.host = std::string(host);
  url.port = std::string(port);
  url.target = std::string(target);
  // An insert rather than "/" + ...: g++ 12 warns of an overlap that cannot happen in the
  // inlined concatenation (-Wrestrict) of an optimised build.
  if (url.target.empty() || url.target.front() == '?') url.target.insert(url.target.begin(), '/');
  return url;
}

}  // namespace otel::exporter
