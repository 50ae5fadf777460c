/*
 * Validates a tracestate header and stores it as one normalized string instead of a map.
 * FromHeader walks the members once, checks each against the key and value rules, and gives up on
 * the whole list at the first bad one. Get can therefore scan the stored string without checking
 * it again.
 */
#include "platform/otel/api/trace_state.h"

#include <algorithm>
#include <vector>

#include "platform/otel/api/percent_decoding.h"

namespace otel::trace {
namespace {

using otel::internal::TrimOws;

bool IsLcAlpha(char c) { return c >= 'a' && c <= 'z'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsKeyChar(char c) {
  return IsLcAlpha(c) || IsDigit(c) || c == '_' || c == '-' || c == '*' || c == '/';
}
// Printable ASCII except "," and "=", and not a space.
bool IsNonBlankValueChar(char c) { return c >= 0x21 && c <= 0x7E && c != ',' && c != '='; }

// True for an empty string, so a key of a single letter passes.
bool AllKeyChars(std::string_view s) { return std::all_of(s.begin(), s.end(), IsKeyChar); }

}  // namespace

namespace internal {

// Splits at the first "@"; a second one lands in the system id and fails there, not being a key
// character. The longest tenant form, 241 + 1 + 14, is again 256 characters.
bool IsValidTraceStateKey(std::string_view key) {
  size_t at = key.find('@');
  if (at == std::string_view::npos) {
    // simple-key = lcalpha 0*255( lcalpha / DIGIT / "_" / "-"/ "*" / "/" )
    return !key.empty() && key.size() <= 256 && IsLcAlpha(key[0]) && AllKeyChars(key.substr(1));
  }
  // multi-tenant-key = tenant-id "@" system-id
  std::string_view tenant = key.substr(0, at);
  std::string_view system = key.substr(at + 1);
  return !tenant.empty() && tenant.size() <= 241 && (IsLcAlpha(tenant[0]) || IsDigit(tenant[0])) &&
         AllKeyChars(tenant.substr(1)) && !system.empty() && system.size() <= 14 &&
         IsLcAlpha(system[0]) && AllKeyChars(system.substr(1));
}

bool IsValidTraceStateValue(std::string_view value) {
  // value = 0*255(chr) nblk-chr, where chr is a space or a non-blank character.
  if (value.empty() || value.size() > 256 || !IsNonBlankValueChar(value.back())) return false;
  return std::all_of(value.begin(), value.end(),
                     [](char c) { return c == ' ' || IsNonBlankValueChar(c); });
}

}  // namespace internal

std::optional<TraceState> TraceState::FromHeader(std::string_view header) {
  // Views into the caller's header, needed only during the parse; remove_prefix moves the view,
  // not the characters, so they stay valid.
  std::vector<std::string_view> keys;
  std::string out;
  out.reserve(header.size());
  while (true) {
    size_t comma = header.find(',');
    std::string_view member = TrimOws(header.substr(0, comma));
    if (!member.empty()) {
      size_t eq = member.find('=');
      if (eq == std::string_view::npos) return std::nullopt;
      std::string_view key = member.substr(0, eq);
      std::string_view value = member.substr(eq + 1);
      if (!internal::IsValidTraceStateKey(key) || !internal::IsValidTraceStateValue(value)) {
        return std::nullopt;
      }
      if (std::find(keys.begin(), keys.end(), key) != keys.end()) return std::nullopt;
      // Tested before the push: with 32 keys held, a 33rd member fails. Empty members never get
      // here and do not count.
      if (keys.size() == kMaxMembers) return std::nullopt;
      keys.push_back(key);
      if (!out.empty()) out += ',';
      out += member;
    }
    if (comma == std::string_view::npos) break;
    header.remove_prefix(comma + 1);
  }
  return TraceState(std::move(out));
}

// The result points into header_ and must not outlive this TraceState. Whole keys are compared, so
// "a" does not match "ab=1".
std::optional<std::string_view> TraceState::Get(std::string_view key) const {
  std::string_view rest = header_;
  while (!rest.empty()) {
    size_t comma = rest.find(',');
    std::string_view member = rest.substr(0, comma);
    size_t eq = member.find('=');
    if (member.substr(0, eq) == key) return member.substr(eq + 1);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return std::nullopt;
}

}  // namespace otel::trace
