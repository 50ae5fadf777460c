// Child processes for tests: the real binary started with arguments, its standard output
// and error captured to files, stopped by its PID.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "frame/base/fd.h"
#include "frame/base/temp_dir.h"

namespace quarnel::testing {

class ChildProcess {
 public:
  // Starts `argv[0]` with `argv` in `workdir` (inherits the environment plus `env`).
  ChildProcess(std::vector<std::string> argv, std::string workdir = ".",
               std::vector<std::string> env = {});
  ~ChildProcess();  // kills the child if it still runs
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // Waits up to `timeout` for the child to end; its exit status, or nullopt on timeout.
  // A child ended by a signal reports 128 + the signal number.
  std::optional<int> Wait(std::chrono::milliseconds timeout);
  // The signal that ended the child, or 0 when it exited by itself (or still runs).
  int TermSignal() const { return signal_; }
  // Waits until standard output or error contains `text`.
  bool WaitForOutput(const std::string& text, std::chrono::milliseconds timeout);
  std::string Stdout() const;
  std::string Stderr() const;
  void Kill();

 private:
  pid_t pid_ = -1;
  std::string out_path_, err_path_;
  std::optional<int> status_;
  int signal_ = 0;
};

using frame::TempDir;

// A TCP port on 127.0.0.1 that was free a moment ago (throws when none can be bound). Only
// for ports a program must be told before it starts (quarnel's ListenOn, its metrics agent
// and development server take no port 0 that they would report back) and for a port that
// nothing listens on; a server the test starts itself binds port 0 and is asked for its port.
int FreePort();

// Path of a built binary, from the build tree (set by CMake as QUARNEL_BINARY_DIR).
std::string BinaryPath(const std::string& relative);

inline std::string ReadFile(const std::string& path) { return frame::ReadFileOrEmpty(path); }

}  // namespace quarnel::testing
