// Cost of log lines written to the log files: a JSON info line through the facility in file
// mode, and the file sink's own share (one line into a rotating file). The files lie in a
// temporary directory; size rotation with one backup bounds the disk they take.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

#include "frame/core/executor.h"
#include "frame/log/log.h"
#include "frame/log/rotating_file.h"
#include "frame/log/test_hooks.h"

namespace quarnel::frame::log {
namespace {

// A temporary log directory, removed with its content.
class LogDir {
 public:
  LogDir() {
    std::string tmpl = "/tmp/quarnel-logfile-bench-XXXXXX";
    path_ = mkdtemp(tmpl.data()) ? tmpl : "";
  }
  ~LogDir() {
    frame::Background().WaitIdle();  // clean-up tasks may still be deleting backups
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A fresh facility in file mode over `dir`, closed at the end.
class FileMode {
 public:
  explicit FileMode(const std::string& dir) {
    test_hooks::ResetFacility();
    LogConf conf;
    conf.Mode = "file";
    conf.Path = dir;
    conf.Level = "info";
    conf.Stat = true;
    conf.Rotation = "size";
    conf.MaxSize = 64;
    conf.MaxBackups = 1;
    if (frame::Error err = SetUp(conf)) Fallback(err.text());
  }
  ~FileMode() {
    (void)Close();
    test_hooks::ResetFacility();
  }
};

void BM_JsonInfoLineToFile(benchmark::State& state) {
  // Thread 0 prepares and clears the facility; the loop starts and ends on a barrier.
  static std::optional<LogDir> dir;
  static std::optional<FileMode> mode;
  if (state.thread_index() == 0) {
    dir.emplace();
    mode.emplace(dir->path());
  }
  int i = 0;
  for (auto _ : state) Infof("request {} from {}", ++i, "127.0.0.1:5000");
  if (state.thread_index() == 0) {
    mode.reset();
    dir.reset();
  }
}
BENCHMARK(BM_JsonInfoLineToFile)->Threads(1)->Threads(2);

// A line of the size of the JSON info line above, straight into one rotating file.
void BM_FileSinkWrite(benchmark::State& state) {
  static std::optional<LogDir> dir;
  static std::shared_ptr<RotatingFile> file;
  if (state.thread_index() == 0) {
    dir.emplace();
    std::string name = dir->path() + "/access.log";
    file = RotatingFile::Open(name, NewSizeRule({name}, int64_t{64} << 20, 1), false).value();
  }
  const std::string line =
      R"({"@timestamp":"2024-03-05T14:07:09.123+08:00","caller":"bench/logfile_bench.cpp:66",)"
      R"("content":"request 123456 from 127.0.0.1:5000","level":"info"})"
      "\n";
  for (auto _ : state) benchmark::DoNotOptimize(file->Write(line));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size()));
  if (state.thread_index() == 0) {
    (void)file->Close();
    file.reset();
    dir.reset();
  }
}
BENCHMARK(BM_FileSinkWrite)->Threads(1)->Threads(2);

}  // namespace
}  // namespace quarnel::frame::log
