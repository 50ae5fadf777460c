#include "frame/trace/test_hooks.h"

#include <memory>
#include <vector>

#include "frame/trace/agents.h"
#include "platform/otel/api/error_handler.h"
#include "platform/otel/api/tracer.h"

namespace quarnel::frame::trace::test_hooks {

void ResetAgents() {
  std::vector<std::shared_ptr<otel::sdk::trace::TracerProvider>> stopping;
  {
    internal::Agents& agents = internal::TheAgents();
    MutexLock lock(agents.mu);
    for (auto& [provider, processor] : agents.providers) stopping.push_back(std::move(provider));
    agents.providers.clear();
    agents.started.clear();
  }
  otel::trace::Provider::SetTracerProvider(nullptr);
  otel::SetErrorHandler(nullptr);
  // The providers shut down here (their processors export what they hold), unless a link
  // still holds one of their tracers.
  stopping.clear();
}

}  // namespace quarnel::frame::trace::test_hooks
