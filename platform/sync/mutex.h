// Mutexes that clang's thread-safety analysis understands, for the libraries in platform/.
//
// libstdc++'s std::mutex, std::shared_mutex and their lock guards carry no capability
// attributes, so `-Wthread-safety` cannot check a member written as "guarded by mu_". These
// thin wrappers add the attributes and nothing else: every member is inline and forwards to
// the standard type, so waits keep the standard semantics (a deadline on steady_clock is
// kept on the monotonic clock). The annotation macros are Abseil's
// (absl/base/thread_annotations.h), empty for compilers other than clang:
//
//   sync::Mutex mu_;
//   int count_ ABSL_GUARDED_BY(mu_) = 0;
//   void BumpLocked() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
//
//   sync::MutexLock lock(mu_);
//   lock.Wait(cv_, [&]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) { return count_ > 0; });
//
// A predicate is a function of its own for the analysis, so one that reads guarded members
// says that it runs under the lock, as above.
//
// The frame uses these same wrappers (frame/base/mutex.h names them in its namespace):
// platform/ sits below the frame, so this is the one copy.
#pragma once

#include <absl/base/thread_annotations.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <shared_mutex>
#include <utility>

namespace quarnel::sync {

// An exclusive lock, taken through MutexLock only.
class ABSL_LOCKABLE Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

 private:
  friend class MutexLock;
  std::mutex mu_;
};

// Holds a Mutex for its scope. Unlock/Lock release and take it again inside the scope; the
// waits release it while they sleep and hold it again when they return, as
// std::condition_variable's do.
class ABSL_SCOPED_LOCKABLE MutexLock {
 public:
  explicit MutexLock(Mutex& mu) ABSL_EXCLUSIVE_LOCK_FUNCTION(mu) : lock_(mu.mu_) {}
  ~MutexLock() ABSL_UNLOCK_FUNCTION() = default;
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  void Unlock() ABSL_UNLOCK_FUNCTION() { lock_.unlock(); }
  void Lock() ABSL_EXCLUSIVE_LOCK_FUNCTION() { lock_.lock(); }

  void Wait(std::condition_variable& cv) { cv.wait(lock_); }
  template <typename Predicate>
  void Wait(std::condition_variable& cv, Predicate ready) {
    cv.wait(lock_, std::move(ready));
  }
  // False when the deadline passed with `ready` still false.
  template <typename Clock, typename Duration>
  std::cv_status WaitUntil(std::condition_variable& cv,
                           const std::chrono::time_point<Clock, Duration>& deadline) {
    return cv.wait_until(lock_, deadline);
  }
  template <typename Clock, typename Duration, typename Predicate>
  bool WaitUntil(std::condition_variable& cv,
                 const std::chrono::time_point<Clock, Duration>& deadline, Predicate ready) {
    return cv.wait_until(lock_, deadline, std::move(ready));
  }
  // False when the timeout passed with `ready` still false.
  template <typename Rep, typename Period, typename Predicate>
  bool WaitFor(std::condition_variable& cv, const std::chrono::duration<Rep, Period>& timeout,
               Predicate ready) {
    return cv.wait_for(lock_, timeout, std::move(ready));
  }

 private:
  std::unique_lock<std::mutex> lock_;
};

// A lock that many readers or one writer hold, taken through WriterMutexLock and
// ReaderMutexLock only.
class ABSL_LOCKABLE SharedMutex {
 public:
  SharedMutex() = default;
  SharedMutex(const SharedMutex&) = delete;
  SharedMutex& operator=(const SharedMutex&) = delete;

 private:
  friend class WriterMutexLock;
  friend class ReaderMutexLock;
  std::shared_mutex mu_;
};

// Holds a SharedMutex exclusively for its scope; Unlock releases it early.
class ABSL_SCOPED_LOCKABLE WriterMutexLock {
 public:
  explicit WriterMutexLock(SharedMutex& mu) ABSL_EXCLUSIVE_LOCK_FUNCTION(mu) : lock_(mu.mu_) {}
  ~WriterMutexLock() ABSL_UNLOCK_FUNCTION() = default;
  WriterMutexLock(const WriterMutexLock&) = delete;
  WriterMutexLock& operator=(const WriterMutexLock&) = delete;

  void Unlock() ABSL_UNLOCK_FUNCTION() { lock_.unlock(); }

 private:
  std::unique_lock<std::shared_mutex> lock_;
};

// Holds a SharedMutex shared for its scope; Unlock releases it early.
class ABSL_SCOPED_LOCKABLE ReaderMutexLock {
 public:
  explicit ReaderMutexLock(SharedMutex& mu) ABSL_SHARED_LOCK_FUNCTION(mu) : lock_(mu.mu_) {}
  ~ReaderMutexLock() ABSL_UNLOCK_FUNCTION() = default;
  ReaderMutexLock(const ReaderMutexLock&) = delete;
  ReaderMutexLock& operator=(const ReaderMutexLock&) = delete;

  void Unlock() ABSL_UNLOCK_FUNCTION() { lock_.unlock(); }

 private:
  std::shared_lock<std::shared_mutex> lock_;
};

}  // namespace quarnel::sync
