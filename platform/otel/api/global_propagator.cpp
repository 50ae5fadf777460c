#include <mutex>

#include "platform/otel/api/no_destructor.h"
#include "platform/otel/api/text_map_propagator.h"

namespace otel::context::propagation {
namespace {

class NoopPropagator final : public TextMapPropagator {
 public:
  Context Extract(const TextMapCarrier&, const Context& context) const override { return context; }
  std::vector<std::string> Fields() const override { return {}; }
};

struct Global {
  std::mutex mu;
  std::shared_ptr<const TextMapPropagator> propagator =
      std::make_shared<NoopPropagator>();  // guarded by mu
};

Global& TheGlobal() {
  static internal::NoDestructor<Global> global;
  return global.get();
}

}  // namespace

std::shared_ptr<const TextMapPropagator> GlobalTextMapPropagator::GetGlobalPropagator() {
  std::lock_guard lock(TheGlobal().mu);
  return TheGlobal().propagator;
}

void GlobalTextMapPropagator::SetGlobalPropagator(
    std::shared_ptr<const TextMapPropagator> propagator) {
  if (!propagator) propagator = std::make_shared<NoopPropagator>();
  std::lock_guard lock(TheGlobal().mu);
  TheGlobal().propagator = std::move(propagator);
}

}  // namespace otel::context::propagation
