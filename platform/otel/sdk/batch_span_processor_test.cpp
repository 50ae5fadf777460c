// The batch span processor: its settings from the environment, batching, the schedule, a
// full queue that drops instead of waiting, failed exports reported, and shutdown.
#include "platform/otel/sdk/batch_span_processor.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "platform/otel/api/error_handler.h"
#include "platform/otel/sdk/in_memory_span_exporter.h"
#include "platform/otel/sdk/tracer_provider.h"

namespace otel::sdk::trace {
namespace {

using namespace std::chrono_literals;

// Collects what is reported to the process-wide error handler while it lives. The handler captures
// `this`, so the destructor removes it, and only one instance should exist at a time. The mutex is
// needed because the processor's worker thread reports too.
class Errors {
 public:
  Errors() {
    otel::SetErrorHandler([this](std::string_view e) {
      std::lock_guard lock(mu_);
      seen_.emplace_back(e);
    });
  }
  ~Errors() { otel::SetErrorHandler(nullptr); }
  std::vector<std::string> seen() const {
    std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> seen_;
};

// Each row sets or unsets the four variables, then checks the resulting options and how many
// problems were reported.
TEST(BatchSpanProcessorOptionsTest, EnvironmentOverridesAndBadValuesKeepDefaults) {
  struct Case {
    const char* queue;
    const char* delay;
    const char* timeout;
    const char* batch;
    size_t want_queue;
    int64_t want_delay_ms, want_timeout_ms;
    size_t want_batch;
    size_t errors;
  };
  // Zero is valid for the two times but not for the two counts, so the row with "-5" has 3 errors,
  // not 4. In the last row the queue size overflows int64_t, the delay is one above kMaxDelay and
  // the timeout is exactly kMaxDelay, so only the first two are reported.
  const Case cases[] = {
      {nullptr, nullptr, nullptr, nullptr, 2048, 5000, 30000, 512, 0},
      {"100", "250", "0", "10", 100, 250, 0, 10, 0},  // timeout 0: no limit
      {"", " 7 ", "", "", 2048, 7, 30000, 512, 0},    // empty is unset
      {"0", "-1", "1.5", "x", 2048, 5000, 30000, 512, 4},
      {"-5", "0", "12abc", "0", 2048, 0, 30000, 512, 3},
      {"64", nullptr, nullptr, "128", 64, 5000, 30000, 64, 1},  // batch lowered to the queue
      // Above the bounds: a queue that memory could not hold, times that overflow the clock.
      {"1000000000000", nullptr, nullptr, nullptr, 2048, 5000, 30000, 512, 1},
      {nullptr, "9300000000000", nullptr, nullptr, 2048, 5000, 30000, 512, 1},
      {nullptr, nullptr, "9300000000000", nullptr, 2048, 5000, 30000, 512, 1},
      {nullptr, nullptr, nullptr, "1000000000000", 2048, 5000, 30000, 512, 1},
      {"99999999999999999999", "2147483648", "2147483647", nullptr, 2048, 5000, 2147483647, 512, 2},
  };
  for (const Case& c : cases) {
    // Made anew for each row, so the error count starts from zero.
    Errors errors;
    // A null value removes the variable, so nothing carries over from the row before; "" sets it
    // to empty, which is a separate case.
    auto set = [](const char* name, const char* value) {
      if (value) {
        setenv(name, value, 1);
      } else {
        unsetenv(name);
      }
    };
    set("OTEL_BSP_MAX_QUEUE_SIZE", c.queue);
    set("OTEL_BSP_SCHEDULE_DELAY", c.delay);
    set("OTEL_BSP_EXPORT_TIMEOUT", c.timeout);
    set("OTEL_BSP_MAX_EXPORT_BATCH_SIZE", c.batch);
    auto o = BatchSpanProcessorOptions::FromEnvironment();
    std::string row = std::string(c.queue ? c.queue : "-") + "/" + (c.delay ? c.delay : "-");
    EXPECT_EQ(o.max_queue_size, c.want_queue) << row;
    EXPECT_EQ(o.schedule_delay.count(), c.want_delay_ms) << row;
    EXPECT_EQ(o.export_timeout.count(), c.want_timeout_ms) << row;
    EXPECT_EQ(o.max_export_batch_size, c.want_batch) << row;
    EXPECT_EQ(errors.seen().size(), c.errors) << row;
  }
  // The environment belongs to the whole process, so it is cleared for whatever runs next.
  for (const char* name : {"OTEL_BSP_MAX_QUEUE_SIZE", "OTEL_BSP_SCHEDULE_DELAY",
                           "OTEL_BSP_EXPORT_TIMEOUT", "OTEL_BSP_MAX_EXPORT_BATCH_SIZE"}) {
    unsetenv(name);
  }
}

// Ends `n` sampled spans through a provider over `processor`.
void EndSpans(TracerProvider& provider, int n) {
  // The numbered names let a test check that spans come out in the order they ended.
  auto tracer = provider.GetTracer("t");
  for (int i = 0; i < n; ++i) tracer->StartSpan("s" + std::to_string(i), {}, {})->End();
}

// The sampler must accept every span, since OnEnd ignores those that are not sampled.
std::unique_ptr<TracerProvider> ProviderOver(std::unique_ptr<SpanProcessor> processor) {
  return std::make_unique<TracerProvider>(std::move(processor), resource::Resource(),
                                          std::make_shared<AlwaysOnSampler>());
}

TEST(BatchSpanProcessorTest, FullBatchesGoAtOnceAndTheRestOnSchedule) {
  auto exporter = std::make_unique<InMemorySpanExporter>();
  // Fetched before the exporter is moved away; the shared store stays readable afterwards.
  auto store = exporter->store();
  BatchSpanProcessorOptions options;
  options.max_queue_size = 16;
  options.max_export_batch_size = 4;
  options.schedule_delay = 50ms;
  auto provider = ProviderOver(std::make_unique<BatchSpanProcessor>(std::move(exporter), options));
  // Ten spans fit in the 16 slots, so none can be dropped however late the worker runs.
  EndSpans(*provider, 10);
  // Two full batches, then the remaining 2 when the schedule comes round, without a flush.
  std::vector<size_t> sizes;
  // Polls for up to 500 × 10 ms = 5 s and stops as soon as three batches are in. Calling
  // ForceFlush instead would hide a schedule that never fires.
  for (int i = 0; i < 500 && (sizes = store->BatchSizes()).size() < 3; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(sizes, (std::vector<size_t>{4, 4, 2}));
  auto spans = store->TakeSpans();
  ASSERT_EQ(spans.size(), 10u);
  EXPECT_EQ(spans.front()->GetName(), "s0");
  EXPECT_EQ(spans.back()->GetName(), "s9");
}

// An exporter that holds every export until it is let go, and fails it.
class HeldExporter final : public SpanExporter {
 public:
  // Announces its entry, then waits; the wait gives up mu_, so WaitEntered and Release can take it
  // meanwhile. released_ stays true, so later exports fail straight away without being held. The
  // message carries the batch size for the test to check.
  ExportResult Export(std::span<std::unique_ptr<SpanData>> spans, Deadline) override {
    std::unique_lock lock(mu_);
    ++entered_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return released_; });
    return ExportResult::Failure("collector refused " + std::to_string(spans.size()) + " spans");
  }
  void WaitEntered() {
    std::unique_lock lock(mu_);
    // The predicate also covers an export that entered before this call, whose notification would
    // otherwise be missed.
    cv_.wait(lock, [&] { return entered_ > 0; });
  }
  void Release() {
    std::lock_guard lock(mu_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int entered_ = 0;
  bool released_ = false;
};

TEST(BatchSpanProcessorTest, AFullQueueDropsAndCountsWhileAnExportHangs) {
  // Declared first and so destroyed last: the handler must outlive the provider, whose processor's
  // worker thread may still report.
  Errors errors;
  auto owned = std::make_unique<HeldExporter>();
  // Ownership moves to the processor and then to the provider, so these raw pointers are valid
  // only while the provider lives.
  HeldExporter* exporter = owned.get();
  BatchSpanProcessorOptions options;
  options.max_queue_size = 4;
  options.max_export_batch_size = 2;
  auto processor = std::make_unique<BatchSpanProcessor>(std::move(owned), options);
  BatchSpanProcessor* bsp = processor.get();
  auto provider = ProviderOver(std::move(processor));

  EndSpans(*provider, 2);  // a full batch: the worker takes it and hangs in the export
  // Without this wait the first two spans might still be in the ring, and the number dropped below
  // would vary.
  exporter->WaitEntered();
  // Ending spans must not wait for the export: if it did, this would never return.
  EndSpans(*provider, 10);
  // The ring is empty when the ten spans arrive and the worker can't take any out, so 4 stay and
  // 10 - 4 = 6 are dropped.
  EXPECT_EQ(bsp->DroppedSpans(), 6u) << "4 queued, the rest dropped";

  // Must come before the flush, which the worker can't serve while it is held in the export.
  exporter->Release();
  EXPECT_TRUE(provider->ForceFlush(10s));
  auto seen = errors.seen();
  // One failure for the held batch and two for the 4 queued spans, sent in batches of 2. The flush
  // still returned true, as a failed export counts as done.
  EXPECT_EQ(seen,
            (std::vector<std::string>{"collector refused 2 spans", "collector refused 2 spans",
                                      "collector refused 2 spans"}));
  EXPECT_EQ(bsp->FailedExports(), 3u);
}

TEST(BatchSpanProcessorTest, ShutdownExportsWhatIsQueuedAndAcceptsNothingAfter) {
  auto exporter = std::make_unique<InMemorySpanExporter>();
  auto store = exporter->store();
  // With the defaults one span is far from a batch of 512 and the schedule is 5 s away, so it is
  // the drain in Shutdown that sends it.
  BatchSpanProcessor processor(std::move(exporter), BatchSpanProcessorOptions{});
  auto provider = std::make_unique<TracerProvider>(nullptr, resource::Resource(),
                                                   std::make_shared<AlwaysOnSampler>());
  auto tracer = provider->GetTracer("t");
  auto span = [&] {
    auto s = tracer->StartSpan("s", {}, {});
    s->End();
    return s;
  };
  // Spans of a provider without a processor go nowhere; feed the processor by hand.
  span();
  // The context is borrowed from a span the always-on sampler accepted; with an unsampled one
  // OnEnd would discard the data and the test would prove nothing.
  auto data = std::make_unique<SpanData>(span()->GetContext(), otel::trace::SpanContext(), "mine",
                                         otel::trace::SpanKind::kInternal,
                                         std::chrono::system_clock::now(), nullptr, nullptr);
  processor.OnEnd(std::move(data));
  processor.Shutdown();
  EXPECT_EQ(store->TakeSpans().size(), 1u);
  processor.OnEnd(std::make_unique<SpanData>(span()->GetContext(), otel::trace::SpanContext(),
                                             "late", otel::trace::SpanKind::kInternal,
                                             std::chrono::system_clock::now(), nullptr, nullptr));
  // Returns at once after Shutdown: there is no worker left to answer a request.
  EXPECT_TRUE(processor.ForceFlush(1s));
  // The earlier TakeSpans emptied the store, so any span found here would be the late one.
  EXPECT_TRUE(store->TakeSpans().empty());
}

}  // namespace
}  // namespace otel::sdk::trace
