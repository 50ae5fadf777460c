// The W3C propagators: traceparent, tracestate and baggage parsing, and extraction of both
// through the composite propagator from a multi-valued carrier.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/otel/api/baggage_propagator.h"
#include "platform/otel/api/trace_context_propagator.h"

namespace otel {
namespace {

using trace::propagation::ParseTraceParent;

// Thirty-two lower-case hex digits, because the tests compare this text directly with ToHex()
// after a parse. Upper case would be rejected by ParseTraceParent.
constexpr const char* kTraceId = "4bf92f3577b34da6a3ce929d0e0e4736";
// Starts with a zero byte, so comparing it with ToHex() also checks that leading zeros survive the
// round trip.
constexpr const char* kParentId = "00f067aa0ba902b7";

// Rejected rows mostly break one part of a good value. Dropping a digit of the trace id, for
// example, leaves 54 characters and fails the length check, while "-0z" keeps all 55 and fails
// only on the digit.
TEST(TraceParentTest, AcceptsOnlyWellFormedValues) {
  struct Case {
    std::string value;
    bool valid;
    bool sampled = false;
  };
  // 32 + 1 + 16 = 49 characters; with "00-" in front and "-01" behind, that makes the 55 of a
  // version 00 value.
  const std::string ids = std::string(kTraceId) + "-" + kParentId;
  const Case cases[] = {
      {"00-" + ids + "-01", true, true},
      {"00-" + ids + "-00", true, false},
      {"00-" + ids + "-03", true, true},  // other flag bits are not the sampled bit
      {"00-" + ids + "-02", true, false},
      {"01-" + ids + "-01-later-fields", true, true},  // a later version may add fields
      {"01-" + ids + "-01", true, true},
      {"01-" + ids + "-01x", false},       // after the flags only "-" may follow
      {"00-" + ids + "-01-extra", false},  // version 00 is exactly 55 characters
      {"ff-" + ids + "-01", false},        // version ff is invalid
      {"0g-" + ids + "-01", false},
      {"00-4BF92F3577B34DA6A3CE929D0E0E4736-" + std::string(kParentId) + "-01", false},
      {"00-00000000000000000000000000000000-" + std::string(kParentId) + "-01", false},
      {"00-" + std::string(kTraceId) + "-0000000000000000-01", false},
      {"00-" + ids + "-1", false},
      {"00-" + ids + "-0z", false},
      {"00_" + ids + "-01", false},
      {"00-" + std::string(kTraceId) + "_" + kParentId + "-01", false},
      {"00-" + ids.substr(1) + "-01", false},
      {"", false},
  };
  for (const Case& c : cases) {
    auto parsed = ParseTraceParent(c.value);
    // ASSERT rather than EXPECT, and the row's value is printed, since one loop runs all rows and
    // a failure would otherwise not say which.
    ASSERT_EQ(parsed.has_value(), c.valid) << c.value;
    if (!parsed) continue;
    EXPECT_EQ(parsed->trace_id.ToHex(), kTraceId);
    EXPECT_EQ(parsed->parent_id.ToHex(), kParentId);
    EXPECT_EQ(parsed->flags.IsSampled(), c.sampled) << c.value;
    // Flags 03 must come back as 1 and 02 as 0: the parser masks the byte instead of storing it.
    EXPECT_EQ(parsed->flags.flags(), c.sampled ? 1 : 0) << "only the sampled bit is kept";
  }
}

// Builds n distinct valid members, so only their number can make the list invalid: Members(3) is
// "k0=v,k1=v,k2=v". The rows with 32 and 33 sit on either side of TraceState::kMaxMembers.
std::string Members(int n) {
  std::string list;
  for (int i = 0; i < n; ++i) list += (i ? "," : "") + ("k" + std::to_string(i) + "=v");
  return list;
}

TEST(TraceStateTest, ValidListsAreKeptInHeaderFormAndInvalidOnesDroppedWhole) {
  struct Case {
    std::string header;
    // An empty string differs from nullopt here: the empty header is a valid list without members.
    std::optional<std::string> want;  // nullopt: invalid
  };
  const Case cases[] = {
      {"congo=t61rcWkgMzE,rojo=00f067aa0ba902b7", "congo=t61rcWkgMzE,rojo=00f067aa0ba902b7"},
      {" a=1 ,\tb=2 ", "a=1,b=2"},  // white space around members
      {"a=1,,b=2,", "a=1,b=2"},     // empty members
      {"", ""},
      {"a=b c", "a=b c"},  // a space inside a value
      {"tenant@vendor=x,0t@s=y", "tenant@vendor=x,0t@s=y"},
      {"t@s23456789012345=v", std::nullopt},  // system id longer than 14
      {"A=1", std::nullopt},                  // upper-case key
      {"1a=1", std::nullopt},                 // a simple key starts with a letter
      {"a=1,a=2", std::nullopt},              // repeated key
      {"a=", std::nullopt},
      {"a=b=c", std::nullopt},
      {"a", std::nullopt},
      {"a=\x7f", std::nullopt},
      {Members(32), Members(32)},
      {Members(33), std::nullopt},
      {"k=" + std::string(256, 'v'), "k=" + std::string(256, 'v')},
      {"k=" + std::string(257, 'v'), std::nullopt},
  };
  for (const Case& c : cases) {
    auto parsed = trace::TraceState::FromHeader(c.header);
    // Must stop the test on a mismatch, because *c.want below may be read only when both sides
    // hold a value.
    ASSERT_EQ(parsed.has_value(), c.want.has_value()) << c.header;
    if (parsed) {
      EXPECT_EQ(parsed->ToHeader(), *c.want);
    }
  }
  // Get returns the value with its inner space, as trimming touches only the ends of a member. A
  // key that is not in the list gives nullopt, not an empty value.
  auto state = trace::TraceState::FromHeader("a=1,rojo=x y");
  EXPECT_EQ(state->Get("rojo"), "x y");
  EXPECT_EQ(state->Get("b"), std::nullopt);
}

TEST(TraceStateTest, GoesWithAValidTraceParentOnly) {
  std::string traceparent = std::string("00-") + kTraceId + "-" + kParentId + "-01";
  // Two header lines with one member each; ExtractSpanContext joins them with a comma before
  // parsing, so their order is kept.
  auto extracted = trace::propagation::ExtractSpanContext(traceparent, {"a=1", "b=2"});
  EXPECT_TRUE(extracted.IsValid());
  EXPECT_TRUE(extracted.IsRemote());
  EXPECT_EQ(extracted.trace_state().ToHeader(), "a=1,b=2") << "lines are joined";
  // A bad tracestate is dropped without harming traceparent.
  extracted = trace::propagation::ExtractSpanContext(traceparent, {"A=1"});
  EXPECT_TRUE(extracted.IsValid());
  // The upper-case key makes FromHeader return nullopt, which leaves the default, empty state in
  // an otherwise valid context.
  EXPECT_TRUE(extracted.trace_state().Empty());
  // A bad traceparent takes its tracestate with it.
  extracted = trace::propagation::ExtractSpanContext("00-bad", {"a=1"});
  EXPECT_FALSE(extracted.IsValid());
  // The tracestate is valid by itself, but ExtractSpanContext returns a default SpanContext before
  // looking at it.
  EXPECT_TRUE(extracted.trace_state().Empty());
}

using Entries = std::vector<baggage::Baggage::Entry>;

TEST(BaggageTest, MembersDecodedOrTheWholeHeaderIgnored) {
  struct Case {
    std::string header;
    // Empty when the header must be ignored. In "k=v,bad key=x" the good first member is expected
    // to go with the bad one.
    Entries want;
  };
  const Case cases[] = {
      {"userId=Am%C3%A9lie,serverNode=DF%2028,isProduction=false",
       {{"userId", "Am\xC3\xA9lie", ""},
        {"serverNode", "DF 28", ""},
        {"isProduction", "false", ""}}},
      {" k1 = v1 ;p1; p2 = x , k2=v2", {{"k1", "v1", ";p1;p2 = x"}, {"k2", "v2", ""}}},
      {"k=v=w", {{"k", "v=w", ""}}},  // split at the first "="
      {"k=", {{"k", "", ""}}},
      {"a=1,,b=2", {{"a", "1", ""}, {"b", "2", ""}}},
      {"k=%FF", {{"k", "\xEF\xBF\xBD", ""}}},  // not UTF-8: U+FFFD
      {"k=v,k=w", {{"k", "v", ""}, {"k", "w", ""}}},
      {"k", {}},
      {"k=v,bad key=x", {}},
      {"k=%zz", {}},
      {"k=%4", {}},
      {"k=\"quoted\"", {}},
      {"k=a\\b", {}},
      {"k=v;bad prop", {}},
      {"=v", {}},
  };
  for (const Case& c : cases) {
    // Entries are compared in header order and with duplicates, so "k=v,k=w" has to yield both,
    // unlike tracestate, where a repeated key voids the list.
    EXPECT_EQ(baggage::propagation::ParseBaggage(c.header).Entries(), c.want) << c.header;
  }
}

TEST(BaggageTest, MembersBeyondTheLimitsAreDroppedWhole) {
  std::string many;
  // 181 members, k0 to k180, take only 1156 bytes with their commas. The 8192-byte limit is far
  // off and the member count alone decides.
  for (int i = 0; i < 181; ++i) many += (i ? "," : "") + ("k" + std::to_string(i) + "=v");
  auto kept = baggage::propagation::ParseBaggage(many);
  ASSERT_EQ(kept.Entries().size(), 180u);
  // The last entry kept is k179, which shows that the surplus is dropped from the end and the
  // earlier members stay.
  EXPECT_EQ(kept.Entries().back().key, "k179");

  // Two members of 4000 bytes fit in 8192; a third does not, and is not cut.
  std::string big = "a=" + std::string(3998, 'x') + ",b=" + std::string(3998, 'y') + ",c=zz";
  // The first header is 4000 + 4001 + 5 = 8006 bytes and fits. Adding ",d=" and 200 characters
  // makes 8209, over 8192, so d has to go while a, b and c remain.
  std::string bigger = big + ",d=" + std::string(200, 'w');
  EXPECT_EQ(baggage::propagation::ParseBaggage(big).Entries().size(), 3u);
  auto cut = baggage::propagation::ParseBaggage(bigger);
  ASSERT_EQ(cut.Entries().size(), 3u);
  // The small member c must come through with its full value, right before the one that crosses
  // the limit.
  EXPECT_EQ(cut.Entries().back().value, "zz");
}

// Headers as gRPC metadata presents them: lower-case keys, repeated keys in order.
class MetadataCarrier : public context::propagation::TextMapCarrier {
 public:
  // Takes the pairs over and keeps them, since Get and GetAll hand out views into md_ that stay
  // valid only while the carrier lives.
  explicit MetadataCarrier(std::vector<std::pair<std::string, std::string>> md)
      : md_(std::move(md)) {}
  // Compares keys exactly, without folding case, so the pairs must be given with lower-case keys.
  std::string_view Get(std::string_view key) const override {
    for (const auto& [k, v] : md_) {
      if (k == key) return v;
    }
    // An empty view stands for a missing header; HttpTraceContext::Extract then returns the
    // context as it was.
    return {};
  }
  // Overrides the base version, which would pass on only the first value and lose the second
  // tracestate line. It appends to `out` without clearing it.
  void GetAll(std::string_view key, std::vector<std::string_view>& out) const override {
    for (const auto& [k, v] : md_) {
      if (k == key) out.push_back(v);
    }
  }

 private:
  std::vector<std::pair<std::string, std::string>> md_;
};

TEST(CompositePropagatorTest, ExtractsTraceContextAndBaggageIndependently) {
  // The order of the parts sets the order of the names that Fields() returns, which is checked
  // below.
  std::vector<std::unique_ptr<context::propagation::TextMapPropagator>> parts;
  parts.push_back(std::make_unique<trace::propagation::HttpTraceContext>());
  parts.push_back(std::make_unique<baggage::propagation::BaggagePropagator>());
  context::propagation::CompositePropagator composite(std::move(parts));
  EXPECT_EQ(composite.Fields(), (std::vector<std::string>{"traceparent", "tracestate", "baggage"}));

  std::string traceparent = std::string("00-") + kTraceId + "-" + kParentId + "-01";
  MetadataCarrier both({{"traceparent", traceparent},
                        {"tracestate", "a=1"},
                        {"baggage", "k=v"},
                        {"traceparent", "00-" + std::string(32, '1') + "-" + std::string(16, '2') +
                                            "-00"},  // the first value is the one used
                        {"tracestate", "b=2"},
                        {"baggage", "l=w"}});
  // Starts from an empty context, so whatever the checks find was put there by this call.
  context::Context ctx = composite.Extract(both, {});
  EXPECT_EQ(ctx.span_context().trace_id().ToHex(), kTraceId);
  // Unlike traceparent, where only the first value counts, both tracestate lines are used,
  // although other headers stand between them.
  EXPECT_EQ(ctx.span_context().trace_state().ToHeader(), "a=1,b=2");
  ASSERT_NE(ctx.baggage(), nullptr);
  EXPECT_EQ(ctx.baggage()->Entries(), (Entries{{"k", "v", ""}, {"l", "w", ""}}));

  // A broken traceparent does not stop the baggage, nor broken baggage the trace context.
  MetadataCarrier broken_trace({{"traceparent", "junk"}, {"baggage", "k=v"}});
  ctx = composite.Extract(broken_trace, {});
  // HttpTraceContext hands back the context it was given, here one without a valid span context,
  // and the composite goes on to the baggage.
  EXPECT_FALSE(ctx.span_context().IsValid());
  ASSERT_NE(ctx.baggage(), nullptr);
  MetadataCarrier broken_baggage({{"traceparent", traceparent}, {"baggage", "k"}});
  ctx = composite.Extract(broken_baggage, {});
  EXPECT_TRUE(ctx.span_context().IsValid());
  // A member without "=" voids the header, and the context is expected to hold no baggage at all
  // rather than an empty one.
  EXPECT_EQ(ctx.baggage(), nullptr);
}

}  // namespace
}  // namespace otel
