/*
 * Keeps exported spans and batch sizes in a shared store under one lock, so a test can read them
 * from another thread while exports go on.
 */
#include "platform/otel/sdk/in_memory_span_exporter.h"

namespace otel::sdk::trace {

std::vector<std::unique_ptr<SpanData>> InMemorySpanExporter::Store::TakeSpans() {
  quarnel::sync::MutexLock lock(mu_);
  // Only the spans are cleared; the batch sizes keep adding up.
  return std::exchange(spans_, {});
}

std::vector<size_t> InMemorySpanExporter::Store::BatchSizes() const {
  quarnel::sync::MutexLock lock(mu_);
  return batches_;
}

ExportResult InMemorySpanExporter::Export(std::span<std::unique_ptr<SpanData>> spans, Deadline) {
  Store& store = *store_;
  quarnel::sync::MutexLock lock(store.mu_);
  store.batches_.push_back(spans.size());
  for (auto& s : spans) store.spans_.push_back(std::move(s));
  return ExportResult::Success();
}

}  // namespace otel::sdk::trace
