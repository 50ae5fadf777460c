// The Jaeger agent's UDP interface: one-way batches of spans.
include "jaeger.thrift"

namespace cpp jaegertracing.agent.thrift

service Agent {
  oneway void emitBatch(1: jaeger.Batch batch)
}
