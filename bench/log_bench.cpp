// Cost of log lines on the request path: a line below the threshold, an info line and a
// request-logger line, each written to /dev/null.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <optional>

#include "frame/log/log.h"
#include "frame/log/test_hooks.h"

namespace quarnel::frame::log {
namespace {

// A fresh facility set up from `conf`, its console pointed at /dev/null for the benchmark.
class NullConsole {
 public:
  explicit NullConsole(LogConf conf) : null_(open("/dev/null", O_WRONLY)) {
    test_hooks::ResetFacility();
    test_hooks::RedirectConsole(null_, null_);
    conf.Stat = true;
    (void)SetUp(conf);
  }
  ~NullConsole() {
    test_hooks::RedirectConsole(STDOUT_FILENO, STDERR_FILENO);
    test_hooks::ResetFacility();
    close(null_);
  }

 private:
  int null_;
};

LogConf Conf(std::string level, std::string encoding = "json") {
  LogConf conf;
  conf.Level = std::move(level);
  conf.Encoding = std::move(encoding);
  conf.Mode = "console";
  return conf;
}

void BM_SuppressedInfoLine(benchmark::State& state) {
  NullConsole console(Conf("error"));
  int i = 0;
  for (auto _ : state) Infof("request {} from {}", ++i, "127.0.0.1:5000");
}
BENCHMARK(BM_SuppressedInfoLine);

void BM_JsonInfoLine(benchmark::State& state) {
  // Thread 0 prepares and clears the facility; the loop starts and ends on a barrier.
  static std::optional<NullConsole> console;
  if (state.thread_index() == 0) console.emplace(Conf("info"));
  int i = 0;
  for (auto _ : state) Infof("request {} from {}", ++i, "127.0.0.1:5000");
  if (state.thread_index() == 0) console.reset();
}
BENCHMARK(BM_JsonInfoLine)->Threads(1)->Threads(2);

// The facility's own share of an info line: everything but the write system call.
class DiscardSink : public Sink {
 public:
  frame::Error Write(std::string_view line) override {
    benchmark::DoNotOptimize(line.data());
    return {};
  }
  frame::Error Close() override { return {}; }
};

void BM_JsonInfoLineWithoutWrite(benchmark::State& state) {
  NullConsole console(Conf("info"));
  auto sink = std::make_shared<DiscardSink>();
  test_hooks::InstallSinks({sink, sink, sink, sink, sink}, Duration::zero());
  int i = 0;
  for (auto _ : state) Infof("request {} from {}", ++i, "127.0.0.1:5000");
}
BENCHMARK(BM_JsonInfoLineWithoutWrite);

void BM_PlainInfoLine(benchmark::State& state) {
  NullConsole console(Conf("info", "plain"));
  int i = 0;
  for (auto _ : state) Infof("request {} from {}", ++i, "127.0.0.1:5000");
}
BENCHMARK(BM_PlainInfoLine);

void BM_RequestLoggerLine(benchmark::State& state) {
  NullConsole console(Conf("info"));
  SpanContext span;
  for (int i = 0; i < 16; ++i) span.trace_id[i] = static_cast<uint8_t>(i + 1);
  for (int i = 0; i < 8; ++i) span.span_id[i] = static_cast<uint8_t>(i + 1);
  ContextPtr ctx = Context::WithSpan(Context::Background(), span);
  int i = 0;
  for (auto _ : state) {
    WithContext(ctx)
        .WithDuration(std::chrono::microseconds(1234))
        .Infof("{} - {} - {}", "127.0.0.1:5000", "/pb.QuarnelCenter/SearchTv", ++i);
  }
}
BENCHMARK(BM_RequestLoggerLine);

}  // namespace
}  // namespace quarnel::frame::log
