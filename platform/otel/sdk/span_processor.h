// Span processors: where a provider's spans go when they end.
#pragma once

#include <chrono>
#include <memory>

#include "platform/otel/sdk/span_data.h"

namespace otel::sdk::trace {

class SpanProcessor {
 public:
  virtual ~SpanProcessor() = default;
  // Takes a span that has just ended. Called on the thread that ended it: must not block.
  virtual void OnEnd(std::unique_ptr<SpanData> span) = 0;
  // Exports what has ended so far; false when `timeout` passed first.
  virtual bool ForceFlush(std::chrono::milliseconds timeout) = 0;
  // Exports what remains and stops; nothing is accepted afterwards.
  virtual void Shutdown() = 0;
};

}  // namespace otel::sdk::trace
