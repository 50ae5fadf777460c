/*
 * Splits at the last colon, then judges the host part by its brackets and remaining colons; the
 * views returned point into the caller's text, which must outlive them.
 */
#include "frame/base/host_port.h"

namespace quarnel::frame {
namespace {

std::optional<HostPort> Fail(std::string* problem, const char* why) {
  if (problem) *problem = why;
  return std::nullopt;
}

}  // namespace

std::optional<HostPort> SplitHostPort(std::string_view address, std::string* problem) {
  size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) return Fail(problem, "missing port in address");
  std::string_view host = address.substr(0, colon);
  std::string_view port = address.substr(colon + 1);
  if (host.starts_with('[')) {
    // Also catches a bracketed address without a port: "[::1]" splits at its last inner colon into
    // "[:" and "1]", so the host lacks its closing bracket.
    if (!host.ends_with(']')) return Fail(problem, "missing ']' in address");
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string_view::npos) {
    return Fail(problem, "too many colons in address");
  } else if (host.find_first_of("[]") != std::string_view::npos) {
    return Fail(problem, "missing ']' in address");
  }
  return HostPort{host, port};
}

}  // namespace quarnel::frame
