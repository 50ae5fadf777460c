#include "platform/otel/sdk/in_memory_span_exporter.h"

namespace otel::sdk::trace {

std::vector<std::unique_ptr<SpanData>> InMemorySpanExporter::Store::TakeSpans() {
  std::lock_guard lock(mu_);
  return std::exchange(spans_, {});
}

std::vector<size_t> InMemorySpanExporter::Store::BatchSizes() const {
  std::lock_guard lock(mu_);
  return batches_;
}

ExportResult InMemorySpanExporter::Export(std::span<std::unique_ptr<SpanData>> spans, Deadline) {
  std::lock_guard lock(store_->mu_);
  store_->batches_.push_back(spans.size());
  for (auto& s : spans) store_->spans_.push_back(std::move(s));
  return ExportResult::Success();
}

}  // namespace otel::sdk::trace
