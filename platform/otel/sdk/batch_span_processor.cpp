/*
 * Passes ended spans from the threads that end them to one worker thread, through a ring guarded
 * by mu_, and reads the settings for this from the environment. OnEnd adds at the tail and wakes
 * the worker when a batch is full; Work takes batches out under the lock and releases it for each
 * export. ForceFlush raises a request count and waits until the worker has brought the done count
 * up to it. Shutdown sets the stop flags, joins the worker, which empties the ring first, and only
 * then shuts the exporter down.
 */
#include "platform/otel/sdk/batch_span_processor.h"

#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <optional>
#include <string>

#include "platform/otel/api/error_handler.h"

namespace otel::sdk::trace {
namespace {

// The whole number in environment variable `name`; nullopt when unset or empty. A value
// that is not a whole number from `min` to `max` is reported and treated as unset.
std::optional<int64_t> EnvNumber(const char* name, int64_t min, int64_t max) {
  const char* raw = std::getenv(name);
  if (raw == nullptr) return std::nullopt;
  std::string_view text(raw);
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  // A value of spaces alone counts as unset and is not reported.
  if (text.empty()) return std::nullopt;
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character it can't use, so "12abc" gives 12 without an error;
  // only the check of `end` rejects it. Digits that overflow int64_t are caught through `ec`.
  if (ec != std::errc() || end != text.data() + text.size() || value < min || value > max) {
    otel::Handle(std::string(name) + ": invalid value \"" + std::string(raw) +
                 "\" (a whole number from " + std::to_string(min) + " to " + std::to_string(max) +
                 " expected); the default is used");
    return std::nullopt;
  }
  return value;
}

}  // namespace

BatchSpanProcessorOptions BatchSpanProcessorOptions::FromEnvironment() {
  BatchSpanProcessorOptions o;
  constexpr auto kMaxCount = static_cast<int64_t>(kMaxQueueSize);
  constexpr int64_t kMaxMillis = kMaxDelay.count();
  if (auto v = EnvNumber("OTEL_BSP_MAX_QUEUE_SIZE", 1, kMaxCount)) {
    o.max_queue_size = static_cast<size_t>(*v);
  }
  if (auto v = EnvNumber("OTEL_BSP_SCHEDULE_DELAY", 0, kMaxMillis)) {
    o.schedule_delay = std::chrono::milliseconds(*v);
  }
  if (auto v = EnvNumber("OTEL_BSP_EXPORT_TIMEOUT", 0, kMaxMillis)) {
    o.export_timeout = std::chrono::milliseconds(*v);
  }
  // The minimum of 1 matters: Work divides by the batch size and takes at most that many spans per
  // step, so with 0 it could not advance.
  if (auto v = EnvNumber("OTEL_BSP_MAX_EXPORT_BATCH_SIZE", 1, kMaxCount)) {
    o.max_export_batch_size = static_cast<size_t>(*v);
  }
  // Checked after both sizes are read, so a queue of 100 with no batch size set also lowers the
  // default 512 to 100. A batch larger than the queue could never fill and so never wake the
  // worker early.
  if (o.max_export_batch_size > o.max_queue_size) {
    otel::Handle("OTEL_BSP_MAX_EXPORT_BATCH_SIZE " + std::to_string(o.max_export_batch_size) +
                 " exceeds the queue size " + std::to_string(o.max_queue_size) +
                 "; the queue size is used");
    o.max_export_batch_size = o.max_queue_size;
  }
  return o;
}

BatchSpanProcessor::BatchSpanProcessor(std::unique_ptr<SpanExporter> exporter,
                                       const BatchSpanProcessorOptions& options)
    : options_(options), exporter_(std::move(exporter)), ring_(options.max_queue_size) {
  // Started in the body, once the members Work uses have been initialised.
  worker_ = std::thread([this] { Work(); });
  pthread_setname_np(worker_.native_handle(), "otel-batch");
}

// A std::thread destroyed while joinable ends the process, so the join must have happened by now;
// after an explicit Shutdown this call returns at once.
BatchSpanProcessor::~BatchSpanProcessor() { Shutdown(); }

void BatchSpanProcessor::OnEnd(std::unique_ptr<SpanData> span) {
  if (!span->GetSpanContext().IsSampled()) return;
  bool wake;
  {
    quarnel::sync::MutexLock lock(mu_);
    if (stopping_) return;
    if (size_ == ring_.size()) {
      dropped_.fetch_add(1, std::memory_order_relaxed);
      return;
    }
    // The tail slot, wrapped round: with 4 slots, head_ 3 and size_ 2, the span goes to slot (3 +
    // 2) % 4 = 1.
    ring_[(head_ + size_) % ring_.size()] = std::move(span);
    ++size_;
    // Wake the worker once per full batch (or per span when it is to export at once); the
    // rest wait for the schedule.
    wake = size_ == options_.max_export_batch_size || options_.schedule_delay.count() == 0;
  }
  // Notified after the lock is released, so the worker doesn't wake only to block on mu_. If it is
  // exporting and misses this, its wait condition sees the full batch later.
  if (wake) work_cv_.notify_one();
}

void BatchSpanProcessor::TakeBatchLocked(std::vector<std::unique_ptr<SpanData>>& batch, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    // The move leaves a null pointer in the slot, so the ring keeps no taken span alive. With 4
    // slots, head_ 3 and n 2, slots 3 and 0 are emptied and head_ becomes 1.
    batch.push_back(std::move(ring_[head_]));
    head_ = (head_ + 1) % ring_.size();
  }
  size_ -= n;
}

void BatchSpanProcessor::ExportBatch(std::vector<std::unique_ptr<SpanData>>& batch) {
  // Called without mu_ held. The deadline is set anew for each batch, so a drain of several
  // batches can last several timeouts.
  Deadline deadline = options_.export_timeout.count() == 0
                          ? kNoDeadline
                          : std::chrono::steady_clock::now() + options_.export_timeout;
  ExportResult result = exporter_->Export(batch, deadline);
  if (!result.ok) {
    failed_exports_.fetch_add(1, std::memory_order_relaxed);
    otel::Handle(result.error);
  }
  // Destroys the spans the exporter left behind and keeps the reserved capacity for the next
  // batch.
  batch.clear();
}

void BatchSpanProcessor::Work() {
  std::vector<std::unique_ptr<SpanData>> batch;
  batch.reserve(options_.max_export_batch_size);
  auto next_export = std::chrono::steady_clock::now() + options_.schedule_delay;
  quarnel::sync::MutexLock lock(mu_);
  while (true) {
    auto has_work = [this]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) {
      return stopping_ || flush_requested_ != flush_done_ ||
             size_ >= options_.max_export_batch_size ||
             (options_.schedule_delay.count() == 0 && size_ > 0);
    };
    // With no delay next_export is already past, so a timed wait would return at once each time
    // and the loop would spin.
    if (options_.schedule_delay.count() == 0) {
      lock.Wait(work_cv_, has_work);
    } else {
      lock.WaitUntil(work_cv_, next_export, has_work);
    }
    bool due = std::chrono::steady_clock::now() >= next_export;
    // Copied before the lock is given up: a flush requested during the exports below may cover
    // spans that are not in to_take, so it must stay pending for the next round.
    uint64_t flushing = flush_requested_;
    bool drain = stopping_ || flushing != flush_done_ || due;
    // Everything queued now goes when draining, otherwise the full batches; spans that
    // arrive meanwhile wait for the next round, so a busy queue cannot hold a flush up.
    const size_t batch_size = options_.max_export_batch_size;
    // With 10 spans queued and batches of 4, a drain takes 10 (4, 4, 2); otherwise 8 go and 2
    // stay.
    size_t to_take = drain ? size_ : size_ - size_ % batch_size;
    while (to_take > 0) {
      size_t n = std::min(to_take, batch_size);
      TakeBatchLocked(batch, n);
      to_take -= n;
      // Spans may be added while the lock is free, but only this thread removes them, so to_take
      // never exceeds what is queued.
      lock.Unlock();
      ExportBatch(batch);
      lock.Lock();
    }
    // Sending full batches alone leaves next_export as it was, so the spans left over are not put
    // off by a busy queue.
    if (due || drain) next_export = std::chrono::steady_clock::now() + options_.schedule_delay;
    if (flushing != flush_done_) {
      flush_done_ = flushing;
      // Several ForceFlush calls can be waiting, and one round may satisfy them all.
      flush_cv_.notify_all();
    }
    // OnEnd refuses spans once stopping_ is set, so size_ can then only fall. If the stop came
    // during an export, another round drains the rest.
    if (stopping_ && size_ == 0) return;
  }
}

bool BatchSpanProcessor::ForceFlush(std::chrono::milliseconds timeout) {
  quarnel::sync::MutexLock lock(mu_);
  if (stopped_) return true;
  // The ticket is this call's place in the request count. False means the time ran out, though the
  // worker still carries the flush out; true means the exports were tried, not that they
  // succeeded.
  uint64_t ticket = ++flush_requested_;
  work_cv_.notify_one();
  return lock.WaitFor(flush_cv_, timeout,
                      [&]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) { return flush_done_ >= ticket; });
}

void BatchSpanProcessor::Shutdown() {
  {
    quarnel::sync::MutexLock lock(mu_);
    if (stopped_) return;
    stopped_ = true;
    stopping_ = true;
  }
  // The lock must be free before the join, because the worker needs it to drain the ring and leave
  // its loop.
  work_cv_.notify_one();
  worker_.join();
  // Only after the join is it certain that no Export is running or will follow.
  exporter_->Shutdown();
}

}  // namespace otel::sdk::trace
