/*
 * Gives the tracing tests their fixture and helpers. A test puts FileTelemetry into a service
 * configuration, makes calls with SearchTvWith, then reads the results back with ExportedSpans and
 * CallLines. The agent and the tests share one spans file in the fixture's temporary folder, so
 * the path handed to the agent is also the one read.
 */
#include "tests/chain/trace_testing.h"

#include <cstdlib>
#include <fstream>

#include "frame/trace/agent.h"
#include "frame/trace/test_hooks.h"

namespace quarnel::testing {

using namespace std::chrono_literals;

std::string CallerTraceparent(bool sampled) {
  return std::string("00-") + kCallerTraceId + "-" + kCallerSpanId + (sampled ? "-01" : "-00");
}

// dir_ is declared before spans_path_, so the folder exists when the path is built from it.
TraceTest::TraceTest() : spans_path_(dir_.path() + "/spans.json") {
  frame::trace::test_hooks::ResetAgents();
}

TraceTest::~TraceTest() {
  frame::trace::test_hooks::ResetAgents();
  for (const auto& name : env_) unsetenv(name.c_str());
}

frame::ServiceConf TraceTest::ServiceWith(const frame::TelemetryConf& telemetry) {
  frame::ServiceConf conf = DefaultServiceConf();
  conf.Telemetry = telemetry;
  return conf;
}

frame::TelemetryConf TraceTest::FileTelemetry(double sampler) const {
  frame::TelemetryConf t;
  t.Endpoint = spans_path_;
  t.Sampler = sampler;
  t.Batcher = "file";
  return t;
}

std::vector<nlohmann::json> TraceTest::ExportedSpans() {
  // Spans still held by the processor would be missing from the file. A file that was never
  // created reads as no spans.
  EXPECT_TRUE(frame::trace::FlushSpans(std::chrono::steady_clock::now() + 10s));
  std::vector<nlohmann::json> spans;
  std::ifstream in(spans_path_);
  for (std::string line; std::getline(in, line);) spans.push_back(nlohmann::json::parse(line));
  return spans;
}

std::vector<nlohmann::json> TraceTest::CallLines(const std::string& method) {
  std::vector<nlohmann::json> picked;
  for (auto& line : logs_.Lines("info")) {
    // The separators on both sides keep a longer method name from matching.
    if (line["content"].get<std::string>().find(" - " + method + " - ") != std::string::npos) {
      picked.push_back(std::move(line));
    }
  }
  return picked;
}

void TraceTest::SetEnv(const std::string& name, const std::string& value) {
  setenv(name.c_str(), value.c_str(), 1);
  env_.push_back(name);
}

grpc::Status SearchTvWith(pb::QuarnelCenter::Stub& stub, const std::string& script,
                          const std::vector<std::pair<std::string, std::string>>& metadata) {
  grpc::ClientContext ctx;
  ctx.set_deadline(std::chrono::system_clock::now() + 20s);
  for (const auto& [k, v] : metadata) ctx.AddMetadata(k, v);
  pb::SearchTvReq req;
  req.set_tvname(script);
  pb::SearchTvReplay reply;
  return stub.SearchTv(&ctx, req, &reply);
}

std::vector<std::string> AttributeTexts(const nlohmann::json& attributes) {
  std::vector<std::string> texts;
  for (const auto& a : attributes) {
    // Strings go in without JSON quotes, other values as JSON: the number 0 gives
    // "rpc.grpc.status_code=0".
    const auto& v = a["Value"]["Value"];
    texts.push_back(a["Key"].get<std::string>() + "=" +
                    (v.is_string() ? v.get<std::string>() : v.dump()));
  }
  return texts;
}

}  // namespace quarnel::testing
