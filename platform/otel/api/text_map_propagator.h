// Propagators: read a trace context and baggage from the text headers of a request.
//
// A carrier presents the headers (for gRPC, the request metadata); a propagator extracts
// what it understands into a Context. Headers a propagator cannot use are ignored: Extract
// never fails, it returns the context unchanged. Only extraction is offered: the service
// receives trace context and never sends it on.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/otel/api/context.h"

namespace otel::context::propagation {

class TextMapCarrier {
 public:
  virtual ~TextMapCarrier() = default;
  // The first value of header `key` (lower case), or "" when absent.
  virtual std::string_view Get(std::string_view key) const = 0;
  // Every value of header `key` in order (headers that may be split over several lines).
  virtual void GetAll(std::string_view key, std::vector<std::string_view>& out) const {
    std::string_view value = Get(key);
    if (!value.empty()) out.push_back(value);
  }
};

class TextMapPropagator {
 public:
  virtual ~TextMapPropagator() = default;
  // `context` with what this propagator found in `carrier` added.
  virtual Context Extract(const TextMapCarrier& carrier, const Context& context) const = 0;
  // The header names this propagator reads.
  virtual std::vector<std::string> Fields() const = 0;
};

// Runs its propagators in order on the same carrier; each adds to the context the one
// before it returned.
class CompositePropagator final : public TextMapPropagator {
 public:
  explicit CompositePropagator(std::vector<std::unique_ptr<TextMapPropagator>> propagators)
      : propagators_(std::move(propagators)) {}

  Context Extract(const TextMapCarrier& carrier, const Context& context) const override {
    Context result = context;
    for (const auto& p : propagators_) result = p->Extract(carrier, result);
    return result;
  }
  std::vector<std::string> Fields() const override {
    std::vector<std::string> fields;
    for (const auto& p : propagators_) {
      for (auto& f : p->Fields()) fields.push_back(std::move(f));
    }
    return fields;
  }

 private:
  const std::vector<std::unique_ptr<TextMapPropagator>> propagators_;
};

// The process-wide propagator; until one is set, one that extracts nothing.
class GlobalTextMapPropagator {
 public:
  static std::shared_ptr<const TextMapPropagator> GetGlobalPropagator();
  static void SetGlobalPropagator(std::shared_ptr<const TextMapPropagator> propagator);
};

}  // namespace otel::context::propagation
