// The tracing agent: the process-wide tracer provider, started by the service setup from
// the Telemetry group.
//
// Starting it: nothing when Disabled is true, or when an agent for the same Endpoint has
// already started (one process-wide lock covers the whole start). Otherwise, with a
// non-empty Endpoint, the exporter for Batcher is made (exporter_factory.h); if that
// fails, its error is written as an error line and nothing is installed (the endpoint stays
// unrecorded). Once made, the info line "Starting trace exporter <Batcher> at <Endpoint>"
// names it, a password in the endpoint masked. Then the provider is built from the resource
// (service.name = Name, over what OTEL_RESOURCE_ATTRIBUTES and OTEL_SERVICE_NAME give), the
// sampler ParentBased(TraceIdRatioBased(Sampler)) and, with an exporter, a batch span
// processor (OTEL_BSP_* settings), and installed as the process-wide provider; every error
// the trace SDK reports from then on is written as the error line "[otel] error: <error>".
// The agent is never shut down. A process that stops by its drain exports the spans still
// queued (FlushSpans, a drain step of the service setup); one that ends otherwise loses them.
#pragma once

#include <chrono>
#include <cstdint>

#include "frame/conf/settings.h"

namespace quarnel::frame::trace {

void StartAgent(const TelemetryConf& conf);

// Exports what the installed agents' batch processors hold now, by `deadline` at the latest;
// false when the deadline came first or an export failed.
bool FlushSpans(std::chrono::steady_clock::time_point deadline);

// Spans the batch processors dropped because their queue was full, and exports that failed,
// since the process started. The metrics expose them, from the first exporter made on, as
// the counters quarnel_trace_spans_dropped_total and quarnel_trace_export_failures_total.
uint64_t DroppedSpans();
uint64_t FailedExports();

}  // namespace quarnel::frame::trace
