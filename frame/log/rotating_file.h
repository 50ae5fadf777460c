// A log file that rotates by its rule: the sink behind each output of the file sink set.
//
// Lines are written in the order they were offered. A line offered while the file is quiet
// goes to the file in one write(2) before Write returns. The file is busy while lines come
// fast: the last full kCoalesceWindow saw at least kBusyLines of them. A line offered when
// the file is busy and wrote within the window gathers in a buffer instead, and the lines
// reach the file together, in one write(2) at most kCoalesceWindow later, made on the
// background executor: a busy server then pays one system call per window instead of one per
// line. Below that rate a gathered write would cost more thread wake-ups (the timer's, the
// executor's) than the system calls it saves, so every line is written at once. Writers that
// queue up behind the sink's lock append to the same buffer, so under contention the lock is
// held for a copy, not a system call. The buffer is bounded: past kMaxPending bytes the
// writer writes it at once. Flush, Close and rotation write it out first.
//
// Rotation closes the file, renames it to its backup name (never over an existing backup or
// its ".gz": a taken name gets a number, see rotate_rule.h), starts the post-rotation step
// on the background executor and creates a new file. Failures of the file itself never
// reach the caller: a write error loses the line, a rotation error is written through the
// fallback writer and the sink goes on.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "frame/base/mutex.h"
#include "frame/core/result.h"
#include "frame/log/rotate_rule.h"
#include "frame/log/sink.h"

namespace quarnel::frame::log {

class RotatingFile : public Sink, public std::enable_shared_from_this<RotatingFile> {
 public:
  // How long a busy file gathers lines before writing them.
  static constexpr std::chrono::microseconds kCoalesceWindow{1000};
  // How many lines in one window make the file busy.
  static constexpr int kBusyLines = 8;
  // The most a file holds back before writing at once.
  static constexpr size_t kMaxPending = 64 * 1024;

  // Opens `filename` for appending, its byte count starting at its size; a missing file is
  // created (rw-rw-rw- less the umask) together with its missing directories (rwxr-xr-x).
  // Fails with the operating system's error, as "mkdir logs: Permission denied".
  static Result<std::shared_ptr<RotatingFile>> Open(std::string filename,
                                                    std::unique_ptr<RotateRule> rule,
                                                    bool compress);
  ~RotatingFile() override;
  RotatingFile(const RotatingFile&) = delete;
  RotatingFile& operator=(const RotatingFile&) = delete;

  // Writes `line`, rotating first when the rule asks. After Close the line goes to the
  // fallback writer and the result is "error: log file closed".
  frame::Error Write(std::string_view line) override;

  // Writes the lines held back, now.
  void Flush() override;

  // Writes every line offered before, flushes the file to disk and closes it. Only the
  // close(2) failure is returned; a second Close does nothing.
  frame::Error Close() override;

  const std::string& filename() const { return filename_; }

  // Only Open makes sinks; the key keeps the constructor usable by make_shared alone.
  class Key {
    friend class RotatingFile;
    Key() = default;
  };
  RotatingFile(Key, std::string filename, std::unique_ptr<RotateRule> rule, bool compress);

 private:
  // The armed flush's turn, on the timer thread: disarms it; true when lines still wait.
  bool TakeArmedFlush();

  // Each of these requires mu_.
  frame::Error OpenLocked() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  frame::Error RotateLocked() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  std::string FreeBackupNameLocked() const ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  void WriteLocked(std::string_view data) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  // Writes `data` (whole lines) to the open file; see the .cpp for a write that fails.
  void WriteOutLocked(std::string_view data) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  // Counts a line offered at `now`; true when the file is busy.
  bool CountLineLocked(std::chrono::steady_clock::time_point now)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  void FlushLocked(std::chrono::steady_clock::time_point now) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  void ArmFlushLocked() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  void CloseFileLocked() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);

  // Constant after construction.
  const std::string filename_;
  // Shared with clean-up tasks, which read only its constant parts; its changing parts
  // are used under mu_ only (the analysis cannot follow a smart pointer's target).
  const std::shared_ptr<RotateRule> rule_;
  const bool compress_;

  std::atomic<int> waiting_{0};  // writers blocked on mu_
  Mutex mu_;
  int fd_ ABSL_GUARDED_BY(mu_) = -1;          // -1 while no file is open
  int64_t size_ ABSL_GUARDED_BY(mu_) = 0;     // bytes in the current file, counting pending_
  std::string backup_ ABSL_GUARDED_BY(mu_);   // the current file's backup name
  std::string pending_ ABSL_GUARDED_BY(mu_);  // lines not yet written
  std::chrono::steady_clock::time_point last_write_ ABSL_GUARDED_BY(mu_);  // the last write(2)
  // The current window of the line count, its lines so far, and whether the window before it
  // made the file busy.
  std::chrono::steady_clock::time_point window_start_ ABSL_GUARDED_BY(mu_);
  int window_lines_ ABSL_GUARDED_BY(mu_) = 0;
  bool busy_ ABSL_GUARDED_BY(mu_) = false;
  bool flush_armed_ ABSL_GUARDED_BY(mu_) = false;  // a flush of pending_ is scheduled
  bool closed_ ABSL_GUARDED_BY(mu_) = false;
};

}  // namespace quarnel::frame::log
