// Span exporters: send batches of finished spans to a backend.
#pragma once

#include <chrono>
#include <memory>
#include <span>
#include <string>

#include "platform/otel/sdk/span_data.h"

namespace otel::sdk::trace {

using Deadline = std::chrono::steady_clock::time_point;
inline constexpr Deadline kNoDeadline = Deadline::max();

struct ExportResult {
  bool ok = true;
  std::string error;  // what went wrong, when not ok

  static ExportResult Success() { return {}; }
  static ExportResult Failure(std::string error) { return {false, std::move(error)}; }
};

class SpanExporter {
 public:
  virtual ~SpanExporter() = default;
  // Sends `spans` (sampled, ended) and gives up at `deadline`. The exporter may take the
  // spans (move them out); the caller discards what is left. Called by one thread at a
  // time: the batch processor's.
  virtual ExportResult Export(std::span<std::unique_ptr<SpanData>> spans, Deadline deadline) = 0;
  // Releases what the exporter holds; no Export follows.
  virtual void Shutdown() {}
};

}  // namespace otel::sdk::trace
