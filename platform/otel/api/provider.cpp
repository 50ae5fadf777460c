#include "platform/otel/api/no_destructor.h"
#include "platform/otel/api/tracer.h"
#include "platform/sync/mutex.h"

namespace otel::trace {
namespace {

struct Global {
  quarnel::sync::Mutex mu;
  std::shared_ptr<TracerProvider> provider ABSL_GUARDED_BY(mu);  // null means the no-op one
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
  Global& global = TheGlobal();
  quarnel::sync::MutexLock lock(global.mu);
  return global.provider ? global.provider : Noop();
}

void Provider::SetTracerProvider(std::shared_ptr<TracerProvider> provider) {
  Global& global = TheGlobal();
  std::shared_ptr<TracerProvider> previous;
  {
    quarnel::sync::MutexLock lock(global.mu);
    previous = std::exchange(global.provider, std::move(provider));
  }
  // The previous provider, if this was its last owner, shuts down outside the lock.
}

}  // namespace otel::trace
