// The batch span processor: queues ended, sampled spans and exports them in batches from a
// thread of its own, so that ending a span never waits for the network.
//
// A batch goes out when the queue holds a full batch, when the schedule delay has passed
// since the last export (then everything queued goes, in batches), on ForceFlush and on
// Shutdown. One export at a time, each given the export timeout. A span that finds the queue
// full is dropped and counted; an export that fails loses its spans, is counted and is
// reported through the error handler.
//
// Thread: one, started by the constructor ("otel-batch"), stopped by Shutdown (and the
// destructor). Spans still queued when the process ends without Shutdown are not exported.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "platform/otel/sdk/exporter.h"
#include "platform/otel/sdk/span_processor.h"
#include "platform/sync/mutex.h"

namespace otel::sdk::trace {

struct BatchSpanProcessorOptions {
  // The largest settings the environment may give. The queue's slots are allocated up front,
  // so a size beyond what memory could hold would fail the start; delays and timeouts are
  // added to clock readings in nanoseconds, which overflow near 9.2e12 ms. These bounds stay
  // far from both and above anything a collector needs.
  static constexpr size_t kMaxQueueSize = 1 << 20;
  static constexpr std::chrono::milliseconds kMaxDelay{INT32_MAX};  // about 24.8 days

  size_t max_queue_size = 2048;
  std::chrono::milliseconds schedule_delay{5000};
  std::chrono::milliseconds export_timeout{30000};  // 0: no limit
  size_t max_export_batch_size = 512;

  // The defaults with OTEL_BSP_MAX_QUEUE_SIZE, OTEL_BSP_SCHEDULE_DELAY,
  // OTEL_BSP_EXPORT_TIMEOUT and OTEL_BSP_MAX_EXPORT_BATCH_SIZE applied (whole milliseconds
  // and counts). An empty variable counts as unset; a value that is not a whole number, is
  // negative, is 0 where a count must be positive, or is above the bounds (kMaxQueueSize
  // for the counts, kMaxDelay for the times) is reported through the error handler and its
  // default kept. A batch size above the queue size is lowered to it.
  static BatchSpanProcessorOptions FromEnvironment();
};

class BatchSpanProcessor final : public SpanProcessor {
 public:
  BatchSpanProcessor(std::unique_ptr<SpanExporter> exporter,
                     const BatchSpanProcessorOptions& options);
  ~BatchSpanProcessor() override;

  // Queues `span` if it is sampled; drops it when the queue is full. Never blocks for long:
  // one short lock, no allocation.
  void OnEnd(std::unique_ptr<SpanData> span) override;
  bool ForceFlush(std::chrono::milliseconds timeout) override;
  void Shutdown() override;

  // Spans dropped because the queue was full, since construction.
  uint64_t DroppedSpans() const { return dropped_.load(std::memory_order_relaxed); }
  // Exports that failed (their spans lost), since construction.
  uint64_t FailedExports() const { return failed_exports_.load(std::memory_order_relaxed); }
  const BatchSpanProcessorOptions& options() const { return options_; }

 private:
  void Work();
  // Moves the `n` oldest queued spans into `batch` (n <= queued).
  void TakeBatchLocked(std::vector<std::unique_ptr<SpanData>>& batch, size_t n)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  void ExportBatch(std::vector<std::unique_ptr<SpanData>>& batch);

  const BatchSpanProcessorOptions options_;
  const std::unique_ptr<SpanExporter> exporter_;  // used by the worker thread only
  std::atomic<uint64_t> dropped_{0};
  std::atomic<uint64_t> failed_exports_{0};

  quarnel::sync::Mutex mu_;
  std::condition_variable work_cv_;   // a full batch, a flush or the stop
  std::condition_variable flush_cv_;  // a flush done
  // A ring of max_queue_size slots: the queue never allocates.
  std::vector<std::unique_ptr<SpanData>> ring_ ABSL_GUARDED_BY(mu_);
  size_t head_ ABSL_GUARDED_BY(mu_) = 0;
  size_t size_ ABSL_GUARDED_BY(mu_) = 0;
  uint64_t flush_requested_ ABSL_GUARDED_BY(mu_) = 0;
  uint64_t flush_done_ ABSL_GUARDED_BY(mu_) = 0;
  bool stopping_ ABSL_GUARDED_BY(mu_) = false;
  bool stopped_ ABSL_GUARDED_BY(mu_) = false;  // Shutdown ran
  std::thread worker_;
};

}  // namespace otel::sdk::trace
