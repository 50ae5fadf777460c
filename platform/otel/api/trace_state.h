// The W3C tracestate list: vendor entries that travel with a trace context.
//
// A TraceState holds a list that passed validation, in its header form (members joined by
// "," without optional white space). An empty TraceState is the empty list.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace otel::trace {

class TraceState {
 public:
  static constexpr size_t kMaxMembers = 32;

  TraceState() = default;

  // Parses a tracestate header value (several header lines joined with ","). Members are
  // "key=value" with the W3C key and value grammars; white space around members and empty
  // members are ignored. A list with a malformed member, a repeated key or more than 32
  // members is invalid as a whole: nullopt.
  static std::optional<TraceState> FromHeader(std::string_view header);

  // The value of `key`, if the list has it.
  std::optional<std::string_view> Get(std::string_view key) const;
  bool Empty() const { return header_.empty(); }
  // The list in header form: "k1=v1,k2=v2", or "".
  const std::string& ToHeader() const { return header_; }

  friend bool operator==(const TraceState&, const TraceState&) = default;

 private:
  explicit TraceState(std::string header) : header_(std::move(header)) {}
  std::string header_;
};

namespace internal {
bool IsValidTraceStateKey(std::string_view key);
bool IsValidTraceStateValue(std::string_view value);
}  // namespace internal

}  // namespace otel::trace
