// The process clock. What the service times (call limits, breaker windows, caches, reports,
// log timestamps and rotation) reads the time of day and elapsed time through `Now()` /
// `SteadyNow()`, and the timer queues wait by it, so tests can replace the clock with a fake
// one and move time on at will.
//
// Bounds that the outside world sets read the real clocks instead, so that a test's frozen
// time cannot hold them: the drain's bound after SIGTERM (drain.h), the HTTP servers'
// request and write limits (frame/http) and the transport's own deadlines.
#pragma once

#include <atomic>
#include <chrono>

namespace quarnel::frame {

using SystemTime = std::chrono::system_clock::time_point;
using SteadyTime = std::chrono::steady_clock::time_point;
using Duration = std::chrono::nanoseconds;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual SystemTime Now() const = 0;
  virtual SteadyTime SteadyNow() const = 0;
  // True for the real clock, whose time passes by itself; a fake clock moves only when
  // told to, and tells the timer queues when it does.
  virtual bool Real() const { return false; }
};

// The clock in force: the real one unless a test installed another.
const Clock& CurrentClock();
inline SystemTime Now() { return CurrentClock().Now(); }
inline SteadyTime SteadyNow() { return CurrentClock().SteadyNow(); }

namespace internal {
// Wakes every timer queue to look at the clock again (the clock was swapped or moved).
void ClockChanged();
}  // namespace internal

// A clock that only moves when told to. Install it with `ScopedClock`.
class FakeClock : public Clock {
 public:
  explicit FakeClock(SystemTime start = SystemTime{}) : wall_(start.time_since_epoch().count()) {}
  SystemTime Now() const override { return SystemTime(SystemTime::duration(wall_.load())); }
  SteadyTime SteadyNow() const override { return SteadyTime(SteadyTime::duration(mono_.load())); }
  // Moves both times on; timers that come due meanwhile run on their queue's thread.
  void Advance(Duration d) {
    wall_ += std::chrono::duration_cast<SystemTime::duration>(d).count();
    mono_ += std::chrono::duration_cast<SteadyTime::duration>(d).count();
    internal::ClockChanged();
  }
  // Sets the time of day; the steady time does not go back.
  void Set(SystemTime t) { wall_ = t.time_since_epoch().count(); }

 private:
  std::atomic<SystemTime::rep> wall_;
  std::atomic<SteadyTime::rep> mono_{0};
};

// Installs `clock` for the lifetime of this object (tests only; not thread-safe against
// concurrent installs, but readers on other threads see either clock safely).
class ScopedClock {
 public:
  explicit ScopedClock(const Clock& clock);
  ~ScopedClock();
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;

 private:
  const Clock* previous_;
};

}  // namespace quarnel::frame
