// Finished spans and their resource in the Jaeger Thrift model (see jaeger_exporter.h for
// the mapping).
#pragma once

#include "jaeger_types.h"
#include "platform/otel/sdk/span_data.h"

namespace otel::exporter::jaeger {

jaegertracing::thrift::Span ToJaegerSpan(const sdk::trace::SpanData& span);
jaegertracing::thrift::Process ToJaegerProcess(const sdk::resource::Resource& resource);

}  // namespace otel::exporter::jaeger
