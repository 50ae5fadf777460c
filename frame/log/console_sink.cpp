/*
 * Writes console lines under a per-stream lock and hands out one sink for standard output and one
 * for standard error, each built on its first use.
 */
#include "frame/log/console_sink.h"

#include <unistd.h>

#include <cerrno>

#include "frame/base/fd.h"
#include "frame/base/no_destructor.h"

namespace quarnel::frame::log {

frame::Error ConsoleSink::Write(std::string_view line) {
  MutexLock lock(mu_);
  (void)WriteAll(fd_.load(std::memory_order_relaxed), line);  // console write errors are ignored
  return {};
}

ConsoleSink& StandardOutput() {
  static NoDestructor<ConsoleSink> sink(STDOUT_FILENO);
  return sink.get();
}

ConsoleSink& StandardError() {
  static NoDestructor<ConsoleSink> sink(STDERR_FILENO);
  return sink.get();
}

}  // namespace quarnel::frame::log
