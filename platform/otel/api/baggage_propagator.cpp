/*
 * Turns the baggage header into a Baggage held by a new Context. Extract joins the header lines
 * with commas, ParseBaggage cuts the text into members, and ParseMember checks and decodes each
 * one. Splitting comes before percent-decoding, so an encoded separator such as %2C stays part of
 * its value. The size limits are applied last, to members that have all parsed.
 */
#include "platform/otel/api/baggage_propagator.h"

#include <algorithm>
#include <optional>

#include "platform/otel/api/percent_decoding.h"

namespace otel::baggage::propagation {
namespace {

using otel::internal::TrimOws;

// RFC 7230 tchar.
bool IsTokenChar(char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}
bool IsToken(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), IsTokenChar);
}

// Printable US-ASCII except space, DQUOTE, comma, semicolon and backslash.
bool IsBaggageOctet(char c) {
  return c >= 0x21 && c <= 0x7E && c != '"' && c != ',' && c != ';' && c != '\\';
}
bool IsBaggageValue(std::string_view s) { return std::all_of(s.begin(), s.end(), IsBaggageOctet); }

// "key OWS = OWS value" (value may be empty and may hold "="): split at the first "=".
bool SplitPair(std::string_view text, std::string_view& key, std::string_view& value) {
  size_t eq = text.find('=');
  if (eq == std::string_view::npos) return false;
  key = TrimOws(text.substr(0, eq));
  value = TrimOws(text.substr(eq + 1));
  return IsToken(key) && IsBaggageValue(value);
}

struct ParsedMember {
  Baggage::Entry entry;
  size_t bytes;  // of the member as received
};

std::optional<ParsedMember> ParseMember(std::string_view member) {
  size_t semi = member.find(';');
  std::string_view key, value;
  // Without a semicolon, semi is npos and substr takes the whole member.
  if (!SplitPair(member.substr(0, semi), key, value)) return std::nullopt;
  std::optional<std::string> decoded = internal::PercentDecodeUtf8(value);
  if (!decoded) return std::nullopt;
  std::string metadata;
  // Each round takes one property and moves semi to the next semicolon, counted from the start of
  // member. For "k=v; a=b ;c" semi goes from 3 to 3 + 1 + 5 = 9, and metadata ends as ";a=b;c",
  // trimmed but not decoded. An empty property, as after a trailing semicolon, is no token and
  // rejects the member.
  while (semi != std::string_view::npos) {
    std::string_view rest = member.substr(semi + 1);
    size_t next = rest.find(';');
    std::string_view property = TrimOws(rest.substr(0, next));
    std::string_view pkey, pvalue;
    bool ok = property.find('=') == std::string_view::npos ? IsToken(property)
                                                           : SplitPair(property, pkey, pvalue);
    if (!ok) return std::nullopt;
    metadata += ';';
    metadata += property;
    semi = next == std::string_view::npos ? next : semi + 1 + next;
  }
  return ParsedMember{{std::string(key), std::move(*decoded), std::move(metadata)}, member.size()};
}

}  // namespace

Baggage ParseBaggage(std::string_view header) {
  std::vector<ParsedMember> parsed;
  while (true) {
    size_t comma = header.find(',');
    std::string_view member = TrimOws(header.substr(0, comma));
    // Empty members, as in "a=1,,b=2", are skipped and do not make the header malformed.
    if (!member.empty()) {
      std::optional<ParsedMember> m = ParseMember(member);
      if (!m) return Baggage();
      parsed.push_back(std::move(*m));
    }
    if (comma == std::string_view::npos) break;
    header.remove_prefix(comma + 1);
  }
  // A second pass, so that a malformed member beyond the limits still voids the whole header.
  std::vector<Baggage::Entry> kept;
  size_t bytes = 0;
  for (auto& m : parsed) {
    // Counts the received, still encoded bytes plus one comma between members: 4000 and then 4191
    // bytes make exactly 8192 and both stay. The first member that does not fit ends the list,
    // even if a later one would.
    size_t with_separator = bytes + (kept.empty() ? 0 : 1) + m.bytes;
    if (kept.size() == kMaxMembers || with_separator > kMaxBytes) break;
    bytes = with_separator;
    kept.push_back(std::move(m.entry));
  }
  return Baggage(std::move(kept));
}

context::Context BaggagePropagator::Extract(const context::propagation::TextMapCarrier& carrier,
                                            const context::Context& context) const {
  std::vector<std::string_view> lines;
  carrier.GetAll(kBaggageHeader, lines);
  if (lines.empty()) return context;
  std::string joined;
  for (std::string_view line : lines) {
    if (!joined.empty()) joined += ',';
    joined += line;
  }
  Baggage baggage = ParseBaggage(joined);
  // A malformed or empty header leaves the baggage already in the context in place.
  if (baggage.Empty()) return context;
  return context.WithBaggage(std::make_shared<const Baggage>(std::move(baggage)));
}

}  // namespace otel::baggage::propagation
