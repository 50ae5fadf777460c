#include "frame/log/rotating_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "frame/base/fd.h"
#include "frame/core/executor.h"
#include "frame/core/timer_queue.h"
#include "frame/log/backup_files.h"
#include "frame/log/log.h"
#include "frame/log/post_rotation.h"

namespace quarnel::frame::log {
namespace {

frame::Error SystemError(std::string_view op, std::string_view path, int error) {
  return frame::Error::Plain(fmt::format(
      "{} {}: {}", op, path, std::error_code(error, std::generic_category()).message()));
}

bool Exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// Creates `dir` and its missing parents, rwxr-xr-x (less the umask).
frame::Error MakeDirs(const std::string& dir) {
  if (dir.empty()) return {};
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) {
    return S_ISDIR(st.st_mode) ? frame::Error() : SystemError("mkdir", dir, ENOTDIR);
  }
  if (frame::Error err = MakeDirs(SplitPath(dir).first)) return err;
  if (::mkdir(dir.c_str(), 0755) != 0) {
    int error = errno;
    // Another sink of the set may have created it meanwhile.
    if (error == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return SystemError("mkdir", dir, error);
  }
  return {};
}

// Creates `path` empty (rw-rw-rw- less the umask), and its directory when missing.
Result<int> CreateFile(const std::string& path) {
  if (frame::Error err = MakeDirs(SplitPath(path).first)) return err;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0) return SystemError("open", path, errno);
  return fd;
}

}  // namespace

RotatingFile::RotatingFile(Key, std::string filename, std::unique_ptr<RotateRule> rule,
                           bool compress)
    : filename_(std::move(filename)), rule_(std::move(rule)), compress_(compress) {}

Result<std::shared_ptr<RotatingFile>> RotatingFile::Open(std::string filename,
                                                         std::unique_ptr<RotateRule> rule,
                                                         bool compress) {
  auto file = std::make_shared<RotatingFile>(Key(), std::move(filename), std::move(rule), compress);
  MutexLock lock(file->mu_);
  if (frame::Error err = file->OpenLocked()) return err;
  return file;
}

RotatingFile::~RotatingFile() {
  MutexLock lock(mu_);
  CloseFileLocked();
}

frame::Error RotatingFile::OpenLocked() {
  backup_ = rule_->BackupFileName();
  if (!Exists(filename_)) {
    Result<int> fd = CreateFile(filename_);
    if (!fd.ok()) return fd.error();
    fd_ = *fd;
    size_ = 0;
    return {};
  }
  fd_ = ::open(filename_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd_ < 0) return SystemError("open", filename_, errno);
  struct stat st;
  if (::fstat(fd_, &st) != 0) {
    frame::Error err = SystemError("stat", filename_, errno);
    CloseFileLocked();
    return err;
  }
  size_ = st.st_size;
  return {};
}

frame::Error RotatingFile::Write(std::string_view line) {
  waiting_.fetch_add(1);
  MutexLock lock(mu_);
  waiting_.fetch_sub(1);
  if (closed_) {
    lock.Unlock();
    Fallback(line);
    return frame::Error::Plain("error: log file closed");
  }
  const auto length = static_cast<int64_t>(line.size());
  if (rule_->ShallRotate(size_ + length)) {
    if (frame::Error err = RotateLocked()) {
      Fallback(err.text());
    } else {
      rule_->MarkRotated();
      size_ = 0;
    }
  }
  if (fd_ >= 0) {
    WriteLocked(line);
    size_ += length;
  }
  return {};
}

void RotatingFile::WriteLocked(std::string_view data) {
  const auto now = SteadyNow();
  const bool quiet = !CountLineLocked(now) || now - last_write_ >= kCoalesceWindow;
  if (pending_.empty() && waiting_.load() == 0 && quiet) {
    WriteOutLocked(data);
    last_write_ = now;
    return;
  }
  pending_.append(data);
  if (pending_.size() >= kMaxPending) {
    FlushLocked(now);
    return;
  }
  if (waiting_.load() > 0) return;  // the last of the queued writers decides
  if (quiet) {
    FlushLocked(now);
  } else {
    ArmFlushLocked();
  }
}

void RotatingFile::WriteOutLocked(std::string_view data) {
  // A failure loses the lines, as log files' write errors do. When the disk filled up in the
  // middle of a line, the part of it that was written is cut off again: the file keeps whole
  // lines only, and once space returns the next line starts on a line of its own instead of
  // finishing a cut one.
  size_t written = 0;
  if (WriteAll(fd_, data, &written) == 0 || written == 0) return;
  const size_t last_end = data.substr(0, written).rfind('\n');
  const size_t cut = last_end == std::string_view::npos ? written : written - (last_end + 1);
  if (cut == 0) return;
  const off_t end = ::lseek(fd_, 0, SEEK_END);
  if (end >= static_cast<off_t>(cut)) (void)::ftruncate(fd_, end - static_cast<off_t>(cut));
}

bool RotatingFile::CountLineLocked(std::chrono::steady_clock::time_point now) {
  const auto since = now - window_start_;
  if (since >= kCoalesceWindow) {
    // A window with no line at all in between leaves the file quiet.
    busy_ = since < 2 * kCoalesceWindow && window_lines_ >= kBusyLines;
    window_start_ = now;
    window_lines_ = 0;
  }
  ++window_lines_;
  return busy_;
}

void RotatingFile::ArmFlushLocked() {
  if (flush_armed_) return;
  flush_armed_ = true;
  // The timer thread only hands the write to the background executor (a slow disk must not
  // hold up other timers, such as call deadlines), and only when no writer has written the
  // lines meanwhile, which at a steady rate is the common case.
  Timers().After(kCoalesceWindow, [weak = weak_from_this()] {
    auto self = weak.lock();
    if (!self || !self->TakeArmedFlush()) return;
    Background().Submit([self = std::move(self)] { self->Flush(); });
  });
}

bool RotatingFile::TakeArmedFlush() {
  MutexLock lock(mu_);
  flush_armed_ = false;
  return !pending_.empty();
}

void RotatingFile::Flush() {
  MutexLock lock(mu_);
  flush_armed_ = false;
  FlushLocked(SteadyNow());
}

void RotatingFile::FlushLocked(std::chrono::steady_clock::time_point now) {
  if (pending_.empty()) return;
  if (fd_ >= 0) WriteOutLocked(pending_);
  pending_.clear();
  last_write_ = now;
}

void RotatingFile::CloseFileLocked() {
  FlushLocked(SteadyNow());
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::string RotatingFile::FreeBackupNameLocked() const {
  auto taken = [this](const std::string& name) {
    return Exists(name) || (compress_ && Exists(name + ".gz"));
  };
  std::string name = backup_;
  for (int n = 1; taken(name); ++n) name = rule_->NumberedBackupName(backup_, n);
  return name;
}

frame::Error RotatingFile::RotateLocked() {
  CloseFileLocked();
  if (Exists(filename_) && !backup_.empty()) {
    std::string backup = FreeBackupNameLocked();
    if (::rename(filename_.c_str(), backup.c_str()) != 0) {
      frame::Error err = SystemError("rename", filename_ + " " + backup, errno);
      // Keep writing to the file under its own name; the next line tries again.
      fd_ = ::open(filename_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
      return err;
    }
    StartPostRotation(rule_, std::move(backup), compress_);
  }
  backup_ = rule_->BackupFileName();
  Result<int> fd = CreateFile(filename_);
  if (!fd.ok()) return fd.error();
  fd_ = *fd;
  return {};
}

frame::Error RotatingFile::Close() {
  MutexLock lock(mu_);
  if (closed_) return {};
  closed_ = true;
  FlushLocked(SteadyNow());
  if (fd_ < 0) return {};
  ::fsync(fd_);  // a failure here is the file's own write failure: the lines are lost
  int rc = ::close(fd_);
  fd_ = -1;
  if (rc != 0) return SystemError("close", filename_, errno);
  return {};
}

}  // namespace quarnel::frame::log
