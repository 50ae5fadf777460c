/*
 * Holds the propagator shared by the whole process, guarded by a mutex and starting as one that
 * extracts nothing. Getting it hands out shared ownership, so a caller can go on using its
 * propagator after another thread has set a new one.
 */
#include "platform/otel/api/no_destructor.h"
#include "platform/otel/api/text_map_propagator.h"
#include "platform/sync/mutex.h"

namespace otel::context::propagation {
namespace {

class NoopPropagator final : public TextMapPropagator {
 public:
  Context Extract(const TextMapCarrier&, const Context& context) const override { return context; }
  std::vector<std::string> Fields() const override { return {}; }
};

struct Global {
  quarnel::sync::Mutex mu;
  std::shared_ptr<const TextMapPropagator> propagator ABSL_GUARDED_BY(mu) =
      std::make_shared<NoopPropagator>();
};

Global& TheGlobal() {
  static internal::NoDestructor<Global> global;
  return global.get();
}

}  // namespace

std::shared_ptr<const TextMapPropagator> GlobalTextMapPropagator::GetGlobalPropagator() {
  Global& global = TheGlobal();
  quarnel::sync::MutexLock lock(global.mu);
  return global.propagator;
}

void GlobalTextMapPropagator::SetGlobalPropagator(
    std::shared_ptr<const TextMapPropagator> propagator) {
  // Null is replaced by the no-op, so GetGlobalPropagator never returns null and callers can use
  // the result unchecked.
  if (!propagator) propagator = std::make_shared<NoopPropagator>();
  Global& global = TheGlobal();
  quarnel::sync::MutexLock lock(global.mu);
  global.propagator = std::move(propagator);
}

}  // namespace otel::context::propagation
