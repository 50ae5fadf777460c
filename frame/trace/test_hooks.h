// Test-only hooks into the process-wide tracing agent. Production code never calls these.
#pragma once

#include <chrono>

namespace quarnel::frame::trace::test_hooks {

// Exports what the installed agents' processors hold now; false when `timeout` passed.
bool FlushSpans(std::chrono::milliseconds timeout);

// Forgets every agent: the no-op provider is installed again, no error handler, no
// endpoint recorded; the former providers shut down (exporting what they hold).
void ResetAgents();

}  // namespace quarnel::frame::trace::test_hooks
