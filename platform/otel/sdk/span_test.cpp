// Spans through the SDK's provider: identities by sampling decision, what a recording span
// keeps (attribute replacement and limits, events, status rules, the text pool beyond its
// inline room) and what ending does.
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "platform/otel/sdk/batch_span_processor.h"
#include "platform/otel/sdk/in_memory_span_exporter.h"
#include "platform/otel/sdk/tracer_provider.h"

namespace otel::sdk::trace {
namespace {

using namespace std::chrono_literals;
using otel::trace::SpanContext;
using otel::trace::SpanKind;
using otel::trace::StartSpanOptions;
using otel::trace::StatusCode;

class SpanTest : public ::testing::Test {
 protected:
  // A ratio of 1 records every root span, so the tests need not depend on random trace ids.
  SpanTest() { MakeProvider(1.0); }

  void MakeProvider(double ratio) {
    auto exporter = std::make_unique<InMemorySpanExporter>();
    // The store is fetched first because the exporter is then moved into the processor, and the
    // test keeps no other way to reach the spans.
    store_ = exporter->store();
    provider_ = std::make_shared<TracerProvider>(
        std::make_unique<BatchSpanProcessor>(std::move(exporter), BatchSpanProcessorOptions{}),
        resource::Resource(resource::ResourceAttributes{{"service.name", "svc"}}),
        std::make_shared<ParentBasedSampler>(std::make_shared<TraceIdRatioBasedSampler>(ratio)));
    tracer_ = provider_->GetTracer("scope", "1.2");
  }

  std::vector<std::unique_ptr<SpanData>> Finished() {
    // Ended spans go through a batch processor, so they are flushed before the store is read. The
    // 10 seconds are only an upper limit.
    EXPECT_TRUE(provider_->ForceFlush(10s));
    return store_->TakeSpans();
  }

  static SpanContext Remote(bool sampled) {
    // The trace state is there so that a test can see it pass from the parent to the child.
    auto parsed = otel::trace::TraceState::FromHeader("k=v");
    return SpanContext(
        otel::trace::TraceId({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}),
        otel::trace::SpanId({1, 1, 1, 1, 1, 1, 1, 1}), otel::trace::TraceFlags(sampled ? 1 : 0),
        true, *parsed);
  }

  std::shared_ptr<InMemorySpanExporter::Store> store_;
  std::shared_ptr<TracerProvider> provider_;
  std::shared_ptr<otel::trace::Tracer> tracer_;
};

TEST_F(SpanTest, ChildrenKeepTheTraceAndEverySpanGetsItsOwnId) {
  struct Case {
    const char* name;
    SpanContext parent;
    bool recording;
  };
  const Case cases[] = {
      {"root", {}, true},
      {"sampled remote parent", Remote(true), true},
      {"unsampled remote parent", Remote(false), false},
  };
  // The one recording flag serves for both IsRecording and IsSampled, because the fixture's
  // samplers return only kDrop or kRecordAndSample, never kRecordOnly.
  for (const Case& c : cases) {
    auto span = tracer_->StartSpan("op", {}, {.kind = SpanKind::kServer, .parent = c.parent});
    const SpanContext& ctx = span->GetContext();
    EXPECT_TRUE(ctx.IsValid()) << c.name;
    EXPECT_FALSE(ctx.IsRemote()) << c.name;
    EXPECT_EQ(span->IsRecording(), c.recording) << c.name;
    EXPECT_EQ(ctx.IsSampled(), c.recording) << c.name;
    EXPECT_NE(ctx.span_id(), c.parent.span_id()) << c.name;
    // The root case has no trace to inherit, so only the cases with a parent compare the trace id
    // and state.
    if (c.parent.IsValid()) {
      EXPECT_EQ(ctx.trace_id(), c.parent.trace_id()) << c.name;
      EXPECT_EQ(ctx.trace_state().ToHeader(), "k=v") << c.name;
    }
    span->End();
  }
  auto spans = Finished();
  // Three spans were ended and two are expected. The count is asserted first because the lines
  // below index the result: the root ended first and is spans[0], the child of the sampled parent
  // is spans[1].
  ASSERT_EQ(spans.size(), 2u) << "the unsampled span is not exported";
  EXPECT_FALSE(spans[0]->GetParent().IsValid());
  EXPECT_EQ(spans[1]->GetParent(), Remote(true));
  EXPECT_EQ(spans[1]->GetInstrumentationScope().name, "scope");
  EXPECT_EQ(spans[1]->GetInstrumentationScope().version, "1.2");
  EXPECT_EQ(spans[1]->GetResource().ServiceName(), "svc");
}

TEST_F(SpanTest, RecordsAttributesEventsAndStatusByTheRules) {
  // Both clocks are given explicit start values, so the end time can be checked exactly and
  // without sleeping.
  auto t0 = std::chrono::steady_clock::now();
  auto wall = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000));
  auto span = tracer_->StartSpan(
      "op", {{"a", int64_t{1}}, {"b", std::string_view("x")}},
      {.kind = SpanKind::kServer, .start_system_time = wall, .start_steady_time = t0});
  span->SetAttribute("a", std::string_view("replaced"));  // keeps its place
  std::string long_text(1000, 'L');                       // beyond the inline pool
  // At 1000 bytes this exceeds the pool's 352 inline bytes and moves the text stored so far to the
  // heap. Reading back "x" and "replaced" below shows that earlier references survive the move.
  span->SetAttribute("long", std::string_view(long_text));
  span->SetAttribute("flag", true);
  span->SetAttribute("ratio", 0.5);
  span->AddEvent("ev", {{"n", int64_t{7}}, {"s", std::string_view("text")}}, wall + 1ms);
  // The status goes from Unset to Error "first", then to Error "second", as a later error replaces
  // an earlier one. Ok then clears the description, and the last call changes nothing.
  span->SetStatus(StatusCode::kUnset, "ignored");
  span->SetStatus(StatusCode::kError, "first");
  span->SetStatus(StatusCode::kError, "second");
  span->SetStatus(StatusCode::kOk, "dropped with Ok");
  span->SetStatus(StatusCode::kError, "Ok is final");
  span->End({.end_steady_time = t0 + 1500us});
  span->SetAttribute("after", true);  // ignored: the span has ended
  // A second End must not export the span again, which the count of one below confirms.
  span->End();

  auto spans = Finished();
  ASSERT_EQ(spans.size(), 1u);
  const SpanData& d = *spans[0];
  std::vector<std::string> attributes;
  for (const auto& [key, value] : d.GetAttributes()) {
    std::string text = std::visit(
        [](const auto& v) -> std::string {
          if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::string_view>) {
            // Cut to 8 characters so that the 1000-character value stays readable in the expected
            // list; "replaced" is just 8 long and stays whole.
            return std::string(v.substr(0, 8));
          } else {
            // Gives "1" for true and six decimals for a double, hence flag=1 and ratio=0.500000
            // below.
            return std::to_string(v);
          }
        },
        value);
    attributes.push_back(std::string(key) + "=" + text);
  }
  // The order matters: "a" is still first although its value changed from an integer to a string
  // after "b" was added.
  EXPECT_EQ(attributes, (std::vector<std::string>{"a=replaced", "b=x", "long=LLLLLLLL", "flag=1",
                                                  "ratio=0.500000"}));
  ASSERT_EQ(d.EventCount(), 1u);
  auto ev = d.GetEvent(0);
  EXPECT_EQ(ev.name, "ev");
  EXPECT_EQ(ev.time, wall + 1ms);
  ASSERT_EQ(ev.attributes.size(), 2u);
  EXPECT_EQ(std::get<int64_t>((*ev.attributes.begin()).second), 7);
  EXPECT_EQ(d.GetStatus(), StatusCode::kOk);
  EXPECT_EQ(d.GetDescription(), "");
  EXPECT_EQ(d.GetStartTime(), wall);
  EXPECT_EQ(d.GetEndTime(), wall + 1500us) << "the end is the start plus the measured duration";
}

TEST_F(SpanTest, LimitsCountWhatTheyDrop) {
  auto span = tracer_->StartSpan("op", {}, {});
  // The keys must differ, since a repeated key would replace its value and never reach the limit.
  // The last two, k128 and k129, are dropped.
  for (int i = 0; i < 130; ++i) span->SetAttribute("k" + std::to_string(i), int64_t{i});
  // One key repeated 130 times is enough here, because event attributes are not merged by key.
  std::vector<common::KeyValue> many(130, {"x", true});
  for (int i = 0; i < 130; ++i) span->AddEvent("e", many);
  // The limits cover attributes and events only, so a full span still takes a status and its text.
  span->SetStatus(StatusCode::kError, "bad");
  // Must come before Finished(), since a span reaches the processor only when it ends.
  span.reset();  // a span let go without End ends then

  auto spans = Finished();
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_EQ(spans[0]->GetAttributes().size(), 128u);
  EXPECT_EQ(spans[0]->DroppedAttributes(), 2u);
  EXPECT_EQ(spans[0]->EventCount(), 128u);
  EXPECT_EQ(spans[0]->DroppedEvents(), 2u);
  EXPECT_EQ(spans[0]->GetEvent(0).dropped_attributes, 2u);
  EXPECT_EQ(spans[0]->GetDescription(), "bad");
}

TEST(NoopProviderTest, SpansCarryTheParentsContext) {
  // Takes the tracer from the global provider, not from the fixture above, so no SDK sampler or
  // exporter is involved.
  auto tracer = otel::trace::Provider::GetTracerProvider()->GetTracer("x");
  SpanContext parent(otel::trace::TraceId({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}),
                     otel::trace::SpanId({1, 1, 1, 1, 1, 1, 1, 1}), otel::trace::TraceFlags(1),
                     true);
  auto span = tracer->StartSpan("op", {}, {.parent = parent});
  EXPECT_FALSE(span->IsRecording());
  // The context is the parent's own, with the same span id and remote flag, whereas an SDK span
  // gets a new id and is local.
  EXPECT_EQ(span->GetContext(), parent);
  // With no parent there is no context to carry, and none is generated.
  EXPECT_FALSE(tracer->StartSpan("op", {}, {})->GetContext().IsValid());
}

}  // namespace
}  // namespace otel::sdk::trace
