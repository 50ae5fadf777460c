/*
 * Keeps one error handler for the process behind a mutex: SetErrorHandler swaps the shared
 * pointer, and Handle copies it and calls the copy.
 */
#include "platform/otel/api/error_handler.h"

#include <memory>

#include "platform/otel/api/no_destructor.h"
#include "platform/sync/mutex.h"

namespace otel {
namespace {

struct Installed {
  quarnel::sync::Mutex mu;
  std::shared_ptr<const ErrorHandler> handler ABSL_GUARDED_BY(mu);
};

Installed& Global() {
  static internal::NoDestructor<Installed> installed;
  return installed.get();
}

}  // namespace

void SetErrorHandler(ErrorHandler handler) {
  // An empty function is stored as null, which Handle skips; calling it would throw
  // std::bad_function_call.
  auto shared = handler ? std::make_shared<const ErrorHandler>(std::move(handler)) : nullptr;
  Installed& installed = Global();
  quarnel::sync::MutexLock lock(installed.mu);
  installed.handler = std::move(shared);
}

void Handle(std::string_view error) {
  Installed& installed = Global();
  std::shared_ptr<const ErrorHandler> handler;
  {
    quarnel::sync::MutexLock lock(installed.mu);
    // The copy keeps the handler alive during the call even if another thread replaces it.
    handler = installed.handler;
  }
  // Called outside the lock: a handler may take its time (it writes a log line).
  if (handler) (*handler)(error);
}

}  // namespace otel
