#include "frame/trace/propagation.h"

#include <memory>
#include <mutex>
#include <vector>

#include "platform/otel/api/baggage_propagator.h"
#include "platform/otel/api/trace_context_propagator.h"

namespace quarnel::frame::trace {
namespace {

namespace propagation = otel::context::propagation;

// The call's metadata as the propagators read it. gRPC keys are already lower case, as
// the propagators ask for them.
class MetadataCarrier final : public propagation::TextMapCarrier {
 public:
  explicit MetadataCarrier(const Metadata& metadata) : metadata_(metadata) {}
  std::string_view Get(std::string_view key) const override {
    for (const auto& [k, v] : metadata_) {
      if (k == key) return v;
    }
    return {};
  }
  void GetAll(std::string_view key, std::vector<std::string_view>& out) const override {
    for (const auto& [k, v] : metadata_) {
      if (k == key) out.push_back(v);
    }
  }

 private:
  const Metadata& metadata_;
};

// Installed when the process starts, as the rest of the process expects it to be there
// from the first call on.
const bool kInstalledAtStart = (InstallPropagator(), true);

}  // namespace

void InstallPropagator() {
  static std::once_flag once;
  std::call_once(once, [] {
    std::vector<std::unique_ptr<propagation::TextMapPropagator>> parts;
    parts.push_back(std::make_unique<otel::trace::propagation::HttpTraceContext>());
    parts.push_back(std::make_unique<otel::baggage::propagation::BaggagePropagator>());
    propagation::GlobalTextMapPropagator::SetGlobalPropagator(
        std::make_shared<propagation::CompositePropagator>(std::move(parts)));
  });
}

otel::context::Context Extract(const propagation::TextMapPropagator& propagator,
                               const Metadata& metadata) {
  return propagator.Extract(MetadataCarrier(metadata), {});
}

}  // namespace quarnel::frame::trace
