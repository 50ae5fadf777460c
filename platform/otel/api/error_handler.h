// The error handler: where the SDK reports errors that have no caller to return them to
// (a failed export on the batch processor's thread, an environment variable it could not
// use). Until one is installed, reported errors are dropped.
#pragma once

#include <functional>
#include <string_view>

namespace otel {

using ErrorHandler = std::function<void(std::string_view error)>;

// Installs `handler` for the whole process (replacing the previous one).
void SetErrorHandler(ErrorHandler handler);

// Reports `error` through the installed handler. Safe from any thread.
void Handle(std::string_view error);

}  // namespace otel
