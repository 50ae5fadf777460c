// Trace context from the request metadata: the process-wide propagator (W3C Trace Context
// then W3C Baggage), installed when the process starts, and its extraction from a call's
// incoming metadata. The server only extracts; it never sends trace headers back.
#pragma once

#include "frame/core/context.h"
#include "platform/otel/api/text_map_propagator.h"

namespace quarnel::frame::trace {

// Installs the composite propagator as the process-wide one. Runs once by itself when the
// process starts; calling it again changes nothing.
void InstallPropagator();

// What `propagator` finds in `metadata` (keys lower case, repeated keys in order): the
// caller's span context, when valid, and its baggage. Invalid headers are ignored.
otel::context::Context Extract(const otel::context::propagation::TextMapPropagator& propagator,
                               const Metadata& metadata);

}  // namespace quarnel::frame::trace
