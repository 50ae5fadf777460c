// The agents started so far: internal to the tracing agent (agent.cpp) and its test hooks.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "frame/base/mutex.h"
#include "platform/otel/sdk/batch_span_processor.h"
#include "platform/otel/sdk/tracer_provider.h"

namespace quarnel::frame::trace::internal {

struct Agents {
  Mutex mu;
  std::set<std::string> started ABSL_GUARDED_BY(mu);  // the endpoints with an agent
  // Every provider installed, kept for the life of the process as the agent is never shut
  // down, with its processor (null without an endpoint).
  std::vector<std::pair<std::shared_ptr<otel::sdk::trace::TracerProvider>,
                        const otel::sdk::trace::BatchSpanProcessor*>>
      providers ABSL_GUARDED_BY(mu);
};

Agents& TheAgents();

}  // namespace quarnel::frame::trace::internal
