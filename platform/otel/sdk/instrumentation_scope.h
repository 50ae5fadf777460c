// The instrumentation scope a tracer was obtained under: the name (and version) of the
// instrumentation that made the spans.
#pragma once

#include <string>

namespace otel::sdk::instrumentationscope {

struct InstrumentationScope {
  std::string name;
  std::string version;
  std::string schema_url;
};

}  // namespace otel::sdk::instrumentationscope
