#include "frame/log/console_sink.h"

#include <unistd.h>

#include <cerrno>

#include "frame/log/no_destructor.h"

namespace quarnel::frame::log {

frame::Error ConsoleSink::Write(std::string_view line) {
  std::lock_guard lock(mu_);
  int fd = fd_.load(std::memory_order_relaxed);
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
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
