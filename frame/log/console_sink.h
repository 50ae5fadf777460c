// The console streams as sinks: each line is one write(2) to the stream's descriptor.
#pragma once

#include <atomic>

#include "frame/base/mutex.h"
#include "frame/log/sink.h"

namespace quarnel::frame::log {

class ConsoleSink : public Sink {
 public:
  explicit ConsoleSink(int fd) : fd_(fd) {}

  // One write call carries the line; only an interrupted or partial write continues with
  // the rest. The stream's lock keeps even such a continued line whole against other
  // threads. Write failures are ignored: the line is lost and the caller is not told.
  frame::Error Write(std::string_view line) override;
  // The process's streams stay open.
  frame::Error Close() override { return {}; }

  // Points the stream at another descriptor (tests capture the console this way).
  void Redirect(int fd) { fd_.store(fd, std::memory_order_relaxed); }

 private:
  std::atomic<int> fd_;
  Mutex mu_;  // serialises the writes of one stream
};

// The process's standard output and standard error; they live as long as the process.
ConsoleSink& StandardOutput();
ConsoleSink& StandardError();

}  // namespace quarnel::frame::log
