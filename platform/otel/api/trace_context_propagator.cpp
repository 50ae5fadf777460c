/*
 * Turns the two trace headers of a request into a remote span context. Extract reads them from the
 * carrier and passes them to ExtractSpanContext, which parses traceparent first and looks at
 * tracestate only if that succeeded. Failures travel as nullopt or an invalid SpanContext, and
 * Extract answers them by returning the caller's context untouched.
 */
#include "platform/otel/api/trace_context_propagator.h"

namespace otel::trace::propagation {
namespace {

// Gives -1 for anything else, upper-case A to F included, which is how ReadHex comes to reject
// upper case.
int LowerHexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Reads 2 * out.size() lowercase hex digits from `text`.
template <size_t N>
bool ReadHex(std::string_view text, std::array<uint8_t, N>& out) {
  // Two digits make one byte: "4b" gives 4 << 4 | 11 = 0x4b. After a failure `out` may be partly
  // written and must not be used.
  if (text.size() != 2 * N) return false;
  for (size_t i = 0; i < N; ++i) {
    int hi = LowerHexDigit(text[2 * i]);
    int lo = LowerHexDigit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return true;
}

std::string JoinLines(const std::vector<std::string_view>& lines) {
  std::string joined;
  for (std::string_view line : lines) {
    // Empty lines at the start add no comma; other stray commas are harmless, as FromHeader skips
    // empty members.
    if (!joined.empty()) joined += ',';
    joined += line;
  }
  return joined;
}

}  // namespace

std::optional<TraceParent> ParseTraceParent(std::string_view value) {
  // 00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01
  constexpr size_t kLength = 55;
  // Has to come first: the fixed offsets below, up to 54, are in range only after it.
  if (value.size() < kLength) return std::nullopt;
  std::array<uint8_t, 1> version;
  if (!ReadHex(value.substr(0, 2), version) || version[0] == 0xFF) return std::nullopt;
  if (version[0] == 0x00 && value.size() != kLength) return std::nullopt;
  if (value.size() > kLength && value[kLength] != '-') return std::nullopt;
  if (value[2] != '-' || value[35] != '-' || value[52] != '-') return std::nullopt;
  std::array<uint8_t, 16> trace_id;
  std::array<uint8_t, 8> parent_id;
  std::array<uint8_t, 1> flags;
  if (!ReadHex(value.substr(3, 32), trace_id) || !ReadHex(value.substr(36, 16), parent_id) ||
      !ReadHex(value.substr(53, 2), flags)) {
    return std::nullopt;
  }
  TraceParent parsed{TraceId(trace_id), SpanId(parent_id),
                     TraceFlags(flags[0] & TraceFlags::kIsSampled)};
  if (!parsed.trace_id.IsValid() || !parsed.parent_id.IsValid()) return std::nullopt;
  return parsed;
}

SpanContext ExtractSpanContext(std::string_view traceparent,
                               const std::vector<std::string_view>& tracestate) {
  std::optional<TraceParent> parent = ParseTraceParent(traceparent);
  if (!parent) return SpanContext();
  TraceState state;
  if (!tracestate.empty()) {
    // A single line is parsed in place. The joined string may be a temporary because TraceState
    // keeps its own copy.
    std::optional<TraceState> parsed = tracestate.size() == 1
                                           ? TraceState::FromHeader(tracestate.front())
                                           : TraceState::FromHeader(JoinLines(tracestate));
    if (parsed) state = std::move(*parsed);
  }
  return SpanContext(parent->trace_id, parent->parent_id, parent->flags, true, std::move(state));
}

context::Context HttpTraceContext::Extract(const context::propagation::TextMapCarrier& carrier,
                                           const context::Context& context) const {
  std::string_view traceparent = carrier.Get(kTraceParent);
  if (traceparent.empty()) return context;
  std::vector<std::string_view> tracestate;
  carrier.GetAll(kTraceState, tracestate);
  SpanContext extracted = ExtractSpanContext(traceparent, tracestate);
  if (!extracted.IsValid()) return context;
  return context.WithSpanContext(std::move(extracted));
}

}  // namespace otel::trace::propagation
