// Tracing through the real server: each test starts with no tracing agent, gives the
// server a Telemetry group, and reads what the agent exported with the file exporter
// (one JSON object per span) or what a collector of the test's received.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "frame/base/temp_dir.h"
#include "tests/chain/chain_testing.h"

namespace quarnel::testing {

inline constexpr const char* kCallerTraceId = "4bf92f3577b34da6a3ce929d0e0e4736";
inline constexpr const char* kCallerSpanId = "00f067aa0ba902b7";
// The example traceparent: the caller's trace, its span, sampled.
std::string CallerTraceparent(bool sampled = true);

class TraceTest : public ::testing::Test {
 protected:
  TraceTest();
  ~TraceTest() override;

  // The tests' service-level keys with `telemetry`.
  static frame::ServiceConf ServiceWith(const frame::TelemetryConf& telemetry);
  // Telemetry exporting to spans_path() with the file exporter.
  frame::TelemetryConf FileTelemetry(double sampler = 1.0) const;
  const std::string& spans_path() const { return spans_path_; }

  // What the file exporter has written once the agent's processor has been flushed.
  std::vector<nlohmann::json> ExportedSpans();

  // The info lines of calls to `method` ("/pb.QuarnelCenter/SearchTv").
  std::vector<nlohmann::json> CallLines(const std::string& method = "/pb.QuarnelCenter/SearchTv");

  // Sets an environment variable for the test's duration.
  void SetEnv(const std::string& name, const std::string& value);

  LogCapture logs_;

 private:
  frame::TempDir dir_;
  std::string spans_path_;
  std::vector<std::string> env_;
};

// SearchTv with `script` as TvName and `metadata` sent along.
grpc::Status SearchTvWith(pb::QuarnelCenter::Stub& stub, const std::string& script,
                          const std::vector<std::pair<std::string, std::string>>& metadata);

// The attributes of an exported span (or event) as "key=value" texts, in order.
std::vector<std::string> AttributeTexts(const nlohmann::json& attributes);

}  // namespace quarnel::testing
