// Finished spans for exporter tests, made through the SDK with fixed times:
//   [0] "pb.QuarnelCenter/SearchTv", a server span under the remote parent
//       4bf92f3577b34da6a3ce929d0e0e4736 / 00f067aa0ba902b7 (sampled, tracestate
//       "congo=t61rcWkgMzE"), as a traced call that failed with a status makes it: the five
//       start attributes, "rpc.grpc.status_code" 5, a RECEIVED and a SENT "message" event and
//       the status Error "not here"; started at 2023-11-14T22:13:20.123456789Z, 1500 µs long;
//   [1] "root", an internal root span with a bool and a double attribute and no events.
// Resource {service.name: "quarnel-test", team: "tv"}, scope "quarnel".
#pragma once

#include <memory>
#include <vector>

#include "platform/otel/sdk/span_data.h"

namespace otel::testing {

inline constexpr const char* kSampleTraceId = "4bf92f3577b34da6a3ce929d0e0e4736";
inline constexpr const char* kSampleParentId = "00f067aa0ba902b7";

std::vector<std::unique_ptr<sdk::trace::SpanData>> SampleSpans();

// `n` server spans like [0] but named "op-<i>", for batches.
std::vector<std::unique_ptr<sdk::trace::SpanData>> ManySpans(int n);

}  // namespace otel::testing
