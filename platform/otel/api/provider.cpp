#include <mutex>

#include "platform/otel/api/no_destructor.h"
#include "platform/otel/api/tracer.h"

namespace otel::trace {
namespace {

struct Global {
  std::mutex mu;
  std::shared_ptr<TracerProvider> provider;  // guarded by mu; null means the no-op one
};

Global& TheGlobal() {
  static otel::internal::NoDestructor<Global> global;
  return global.get();
}

const std::shared_ptr<TracerProvider>& Noop() {
  static otel::internal::NoDestructor<std::shared_ptr<TracerProvider>> noop(
      std::make_shared<NoopTracerProvider>());
  return noop.get();
}

}  // namespace

std::shared_ptr<TracerProvider> Provider::GetTracerProvider() {
  std::lock_guard lock(TheGlobal().mu);
  return TheGlobal().provider ? TheGlobal().provider : Noop();
}

void Provider::SetTracerProvider(std::shared_ptr<TracerProvider> provider) {
  std::shared_ptr<TracerProvider> previous;
  {
    std::lock_guard lock(TheGlobal().mu);
    previous = std::exchange(TheGlobal().provider, std::move(provider));
  }
  // The previous provider, if this was its last owner, shuts down outside the lock.
}

}  // namespace otel::trace
