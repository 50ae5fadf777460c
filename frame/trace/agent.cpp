#include "frame/trace/agent.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "frame/base/mutex.h"
#include "frame/base/no_destructor.h"
#include "frame/base/url_credentials.h"
#include "frame/log/log.h"
#include "frame/metrics/scrape_family.h"
#include "frame/trace/agents.h"
#include "frame/trace/exporter_factory.h"
#include "platform/otel/api/error_handler.h"
#include "platform/otel/sdk/batch_span_processor.h"
#include "platform/otel/sdk/tracer_provider.h"

namespace quarnel::frame::trace {
namespace {

namespace sdk = otel::sdk::trace;

using internal::Agents;
using internal::TheAgents;

void WriteSdkError(std::string_view error) { log::Errorf("[otel] error: {}", error); }

// The batch processors' losses, read at each scrape: nothing else reports them while the
// service runs, since a dropped span leaves no line.
void RegisterLossMetrics() {
  static std::once_flag registered;
  std::call_once(registered, [] {
    metrics::RegisterScrapeFamily(
        {"quarnel_trace_spans_dropped_total",
         "Finished spans dropped because the trace export queue was full.",
         metrics::ScrapeType::kCounter,
         {{{}, [] { return static_cast<double>(DroppedSpans()); }}}});
    metrics::RegisterScrapeFamily({"quarnel_trace_export_failures_total",
                                   "Trace exports that failed; the spans of each are lost.",
                                   metrics::ScrapeType::kCounter,
                                   {{{}, [] { return static_cast<double>(FailedExports()); }}}});
  });
}

}  // namespace

void StartAgent(const TelemetryConf& conf) {
  if (conf.Disabled) return;
  Agents& agents = TheAgents();
  MutexLock lock(agents.mu);
  if (agents.started.contains(conf.Endpoint)) return;

  std::unique_ptr<sdk::SpanExporter> exporter;
  if (!conf.Endpoint.empty()) {
    auto made = NewExporter(conf);
    if (!made.ok()) {
      log::Error(made.error().text());
      return;
    }
    exporter = std::move(made).value();
    log::Infof("Starting trace exporter {} at {}", conf.Batcher, RedactUrl(conf.Endpoint));
    RegisterLossMetrics();
  }
  // Installed before the provider is built, so that what the SDK reports while reading its
  // environment variables is written too.
  otel::SetErrorHandler(WriteSdkError);
  std::unique_ptr<sdk::BatchSpanProcessor> processor;
  if (exporter) {
    processor = std::make_unique<sdk::BatchSpanProcessor>(
        std::move(exporter), sdk::BatchSpanProcessorOptions::FromEnvironment());
  }
  const sdk::BatchSpanProcessor* processor_view = processor.get();
  auto provider = std::make_shared<sdk::TracerProvider>(
      std::move(processor),
      otel::sdk::resource::Resource::Create(
          {{std::string(otel::sdk::resource::kServiceName), conf.Name}}),
      std::make_shared<sdk::ParentBasedSampler>(
          std::make_shared<sdk::TraceIdRatioBasedSampler>(conf.Sampler)));
  otel::trace::Provider::SetTracerProvider(provider);
  agents.providers.emplace_back(std::move(provider), processor_view);
  agents.started.insert(conf.Endpoint);
}

uint64_t DroppedSpans() {
  Agents& agents = TheAgents();
  MutexLock lock(agents.mu);
  uint64_t dropped = 0;
  for (const auto& [provider, processor] : agents.providers) {
    if (processor) dropped += processor->DroppedSpans();
  }
  return dropped;
}

uint64_t FailedExports() {
  Agents& agents = TheAgents();
  MutexLock lock(agents.mu);
  uint64_t failed = 0;
  for (const auto& [provider, processor] : agents.providers) {
    if (processor) failed += processor->FailedExports();
  }
  return failed;
}

bool FlushSpans(std::chrono::steady_clock::time_point deadline) {
  Agents& agents = TheAgents();
  MutexLock lock(agents.mu);
  bool all = true;
  for (const auto& [provider, processor] : agents.providers) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    all &= provider->ForceFlush(std::max(left, std::chrono::milliseconds(0)));
  }
  return all;
}

namespace internal {

Agents& TheAgents() {
  static NoDestructor<Agents> agents;
  return agents.get();
}

}  // namespace internal
}  // namespace quarnel::frame::trace
