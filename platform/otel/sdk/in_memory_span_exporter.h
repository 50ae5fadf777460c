// An exporter that keeps what it is given, for tests that look at finished spans.
#pragma once

#include <vector>

#include "platform/otel/sdk/exporter.h"
#include "platform/sync/mutex.h"

namespace otel::sdk::trace {

class InMemorySpanExporter final : public SpanExporter {
 public:
  // The exporter hands its spans over through a shared store, which outlives the exporter
  // inside a provider.
  class Store {
   public:
    // Every span exported so far, in export order; the store is emptied.
    std::vector<std::unique_ptr<SpanData>> TakeSpans();
    // The size of every batch exported so far.
    std::vector<size_t> BatchSizes() const;

   private:
    friend class InMemorySpanExporter;
    mutable quarnel::sync::Mutex mu_;
    std::vector<std::unique_ptr<SpanData>> spans_ ABSL_GUARDED_BY(mu_);
    std::vector<size_t> batches_ ABSL_GUARDED_BY(mu_);
  };

  InMemorySpanExporter() : store_(std::make_shared<Store>()) {}
  const std::shared_ptr<Store>& store() const { return store_; }

  ExportResult Export(std::span<std::unique_ptr<SpanData>> spans, Deadline) override;

 private:
  const std::shared_ptr<Store> store_;
};

}  // namespace otel::sdk::trace
