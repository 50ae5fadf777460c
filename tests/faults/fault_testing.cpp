/*
 * Samples a Linux process through /proc, freezes it by signal, and drives concurrent calls whose
 * statuses are tallied. UseOf yields one sample, and Raise folds samples into a peak. The load's
 * workers share a stop flag and a mutex-guarded map, which Take swaps for an empty one; a Take
 * after Stop has returned misses no answer.
 */
#include "tests/faults/fault_testing.h"

#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "tests/support/process.h"

namespace quarnel::testing {

namespace {

long StatusField(const std::string& status, const std::string& key) {
  size_t at = status.find("\n" + key + ":");
  if (at == std::string::npos) return -1;
  // The 2 skips the newline and the colon; for "\nThreads:\t12" strtol then passes the tab and
  // returns 12.
  return std::strtol(status.c_str() + at + key.size() + 2, nullptr, 10);
}

}  // namespace

std::string ProcessUse::Text() const {
  std::ostringstream out;
  out << "threads " << threads << ", fds " << fds << ", rss " << rss_kb << " kB";
  return out.str();
}

void ProcessUse::Raise(const ProcessUse& now) {
  threads = std::max(threads, now.threads);
  fds = std::max(fds, now.fds);
  rss_kb = std::max(rss_kb, now.rss_kb);
}

// Zero or a negative pid would make kill signal a whole process group.
Freeze::Freeze(pid_t pid) : pid_(pid), frozen_(pid > 0 && kill(pid, SIGSTOP) == 0) {}

bool Freeze::Thaw() {
  if (!frozen_) return false;
  frozen_ = false;
  return kill(pid_, SIGCONT) == 0;
}

ProcessUse UseOf(pid_t pid) {
  const std::string dir = "/proc/" + std::to_string(pid);
  ProcessUse use;
  std::string status = ReadFile(dir + "/status");
  if (status.empty()) return use;
  use.threads = static_cast<int>(StatusField(status, "Threads"));
  use.rss_kb = StatusField(status, "VmRSS");
  std::error_code ec;
  int fds = 0;
  for (auto it = std::filesystem::directory_iterator(dir + "/fd", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    ++fds;
  }
  use.fds = ec ? -1 : fds;
  return use;
}

std::string Text(const StatusCounts& counts) {
  std::ostringstream out;
  for (const auto& [code, n] : counts) out << (out.tellp() > 0 ? " " : "") << code << ":" << n;
  return out.str();
}

CallLoad::CallLoad(int workers, Call call) : call_(std::move(call)) {
  for (int w = 0; w < workers; ++w) {
    workers_.emplace_back([this, w] {
      for (int n = 0; !stop_.load(); ++n) {
        // The call runs outside the lock, so a slow one holds up neither the other workers nor
        // Take.
        grpc::Status status = call_(w, n);
        std::lock_guard lock(mu_);
        ++counts_[status.error_code()];
      }
    });
  }
}

CallLoad::~CallLoad() { Stop(); }

void CallLoad::Stop() {
  stop_.store(true);
  for (std::thread& t : workers_) {
    if (t.joinable()) t.join();
  }
}

StatusCounts CallLoad::Take() {
  std::lock_guard lock(mu_);
  return std::exchange(counts_, {});
}

}  // namespace quarnel::testing
