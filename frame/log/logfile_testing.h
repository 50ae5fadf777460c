// Test support for the log files: a fresh facility with its console captured, the fake
// clock and zone of ConsoleCapture, a temporary log directory and readers for what lands
// in it.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "frame/core/executor.h"
#include "frame/log/console_capture.h"
#include "frame/base/fd.h"
#include "frame/base/temp_dir.h"

namespace quarnel::frame::log {

// The moment y-m-d h:mi:s UTC.
inline SystemTime Utc(int y, unsigned m, unsigned d, int h = 0, int mi = 0, int s = 0) {
  using namespace std::chrono;
  return sys_days{year{y} / month{m} / day{d}} + hours(h) + minutes(mi) + seconds(s);
}

// Sets TZ for the rest of the test; ConsoleCapture puts the previous zone back.
inline void SetZone(const char* tz) {
  setenv("TZ", tz, 1);
  ForgetLocalZone();
}

// The names in `dir`, sorted, without "." and "..".
inline std::vector<std::string> DirNames(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The uncompressed content of a gzip file.
inline std::string Gunzip(const std::string& path) {
  std::string all;
  gzFile in = gzopen(path.c_str(), "rb");
  if (in == nullptr) return "<cannot open " + path + ">";
  char chunk[4096];
  for (int n; (n = gzread(in, chunk, sizeof chunk)) > 0;) all.append(chunk, n);
  gzclose(in);
  return all;
}

class LogFileTest : public ::testing::Test {
 protected:
  // Post-rotation tasks log through the console captured here: let them end first.
  ~LogFileTest() override { WaitForBackgroundWork(); }

  // Waits for the post-rotation tasks started so far.
  static void WaitForBackgroundWork() { frame::Background().WaitIdle(); }

  FakeClock& clock() { return console_.clock(); }
  std::string Path(const std::string& name) const { return dir_.path() + "/" + name; }
  std::string Read(const std::string& name) const { return ReadFileOrEmpty(Path(name)); }
  std::vector<std::string> Names() const { return DirNames(dir_.path()); }

  ConsoleCapture console_;  // 2024-03-05T14:07:09.123Z, zone UTC
  TempDir dir_;
};

}  // namespace quarnel::frame::log
