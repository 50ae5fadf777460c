// Test support: captures the console streams of the log facility in temporary files and
// gives each test a fresh facility, with the clock fixed and the zone set to UTC.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "frame/core/clock.h"
#include "frame/log/log.h"
#include "frame/log/test_hooks.h"
#include "frame/log/time_layout.h"

namespace quarnel::frame::log {

// A temporary file standing in for a console stream.
class TempStream {
 public:
  TempStream() : file_(std::tmpfile()) {}
  ~TempStream() { std::fclose(file_); }
  TempStream(const TempStream&) = delete;
  TempStream& operator=(const TempStream&) = delete;

  int fd() const { return fileno(file_); }
  std::string Read() const {
    std::string all;
    char chunk[4096];
    off_t at = 0;
    for (ssize_t n; (n = pread(fd(), chunk, sizeof chunk, at)) > 0; at += n) all.append(chunk, n);
    return all;
  }
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    std::istringstream in(Read());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

 private:
  std::FILE* file_;
};

// 2024-03-05T14:07:09.123Z, a Tuesday.
inline SystemTime FixedMoment() {
  return SystemTime(std::chrono::seconds(1709647629)) + std::chrono::milliseconds(123);
}

// Per test: the console in two temporary files, a fresh facility, a fake clock at
// FixedMoment() and the zone UTC.
class ConsoleCapture {
 public:
  ConsoleCapture() : clock_(FixedMoment()), scoped_clock_(clock_) {
    const char* tz = std::getenv("TZ");
    saved_tz_ = tz ? std::make_unique<std::string>(tz) : nullptr;
    setenv("TZ", "UTC0", 1);
    test_hooks::ResetFacility();
    test_hooks::SetColour(false);
    test_hooks::RedirectConsole(out_.fd(), err_.fd());
  }
  ~ConsoleCapture() {
    test_hooks::RedirectConsole(STDOUT_FILENO, STDERR_FILENO);
    if (saved_tz_) {
      setenv("TZ", saved_tz_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    test_hooks::ResetFacility();
  }

  const TempStream& out() const { return out_; }
  const TempStream& err() const { return err_; }
  FakeClock& clock() { return clock_; }

 private:
  TempStream out_;
  TempStream err_;
  FakeClock clock_;
  ScopedClock scoped_clock_;
  std::unique_ptr<std::string> saved_tz_;
};

}  // namespace quarnel::frame::log
