#include "platform/otel/api/error_handler.h"

#include <memory>
#include <mutex>

#include "platform/otel/api/no_destructor.h"

namespace otel {
namespace {

struct Installed {
  std::mutex mu;
  std::shared_ptr<const ErrorHandler> handler;  // guarded by mu
};

Installed& Global() {
  static internal::NoDestructor<Installed> installed;
  return installed.get();
}

}  // namespace

void SetErrorHandler(ErrorHandler handler) {
  auto shared = handler ? std::make_shared<const ErrorHandler>(std::move(handler)) : nullptr;
  std::lock_guard lock(Global().mu);
  Global().handler = std::move(shared);
}

void Handle(std::string_view error) {
  std::shared_ptr<const ErrorHandler> handler;
  {
    std::lock_guard lock(Global().mu);
    handler = Global().handler;
  }
  // Called outside the lock: a handler may take its time (it writes a log line).
  if (handler) (*handler)(error);
}

}  // namespace otel
