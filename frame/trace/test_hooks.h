// Test-only hooks into the process-wide tracing agent (library quarnel_trace_testing, which
// no program links).
#pragma once

namespace quarnel::frame::trace::test_hooks {

// Forgets every agent: the no-op provider is installed again, no error handler, no
// endpoint recorded; the former providers shut down (exporting what they hold).
void ResetAgents();

}  // namespace quarnel::frame::trace::test_hooks
