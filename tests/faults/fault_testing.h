// Test support for the fault suite: what a process holds (threads, descriptors, resident
// memory) read from /proc, and client load that keeps calling while a fault is injected,
// counting the answers by status.
#pragma once

#include <grpcpp/grpcpp.h>
#include <sys/types.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quarnel::testing {

// What process `pid` holds right now; -1 fields when /proc cannot be read.
struct ProcessUse {
  int threads = -1;
  int fds = -1;
  long rss_kb = -1;

  std::string Text() const;  // "threads N, fds N, rss N kB", for messages
  // Keeps the larger of each figure (a peak over samples).
  void Raise(const ProcessUse& now);
};
ProcessUse UseOf(pid_t pid);

// A bound on memory the process adds, in kB, as the suite states it for a plain build.
// Sanitizer builds get eight times the room: ThreadSanitizer keeps shadow memory for all the
// process touches and a history per thread, AddressSanitizer shadow memory, guard zones and a
// quarantine of up to 256 MB of freed blocks, and neither gives much back. Still a bound that
// growth without end crosses, while the plain build holds the stated one.
constexpr long MemoryAllowanceKb(long kb) {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
  return 8 * kb;
#else
  return kb;
#endif
}

// Process `pid` stopped with SIGSTOP; SIGCONT at Thaw or at the latest at destruction, so
// that a failed assertion never leaves a server of the test frozen.
class Freeze {
 public:
  explicit Freeze(pid_t pid);
  ~Freeze() { Thaw(); }
  Freeze(const Freeze&) = delete;
  Freeze& operator=(const Freeze&) = delete;

  bool frozen() const { return frozen_; }
  // False when it was not frozen or SIGCONT failed.
  bool Thaw();

 private:
  const pid_t pid_;
  bool frozen_;
};

// Answers counted by status code.
using StatusCounts = std::map<grpc::StatusCode, int>;
std::string Text(const StatusCounts& counts);  // "0:12 4:3", for messages

// Runs `call(worker, n)` on `workers` threads, again and again (n counts each worker's
// calls), until Stop() or destruction, and counts the answers by status.
class CallLoad {
 public:
  using Call = std::function<grpc::Status(int worker, int n)>;
  CallLoad(int workers, Call call);
  ~CallLoad();
  CallLoad(const CallLoad&) = delete;
  CallLoad& operator=(const CallLoad&) = delete;

  void Stop();
  // The counts since the start or the last Take, and resets them.
  StatusCounts Take();

 private:
  const Call call_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  StatusCounts counts_;  // guarded by mu_
  std::vector<std::thread> workers_;
};

// A thread-safe list of texts (the URLs of acknowledged reports, by phase).
class TextLog {
 public:
  void Add(std::string text) {
    std::lock_guard lock(mu_);
    texts_.push_back(std::move(text));
  }
  std::vector<std::string> All() const {
    std::lock_guard lock(mu_);
    return texts_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> texts_;  // guarded by mu_
};

}  // namespace quarnel::testing
