// The process clock. Everything that reads the time of day or measures elapsed time goes
// through `Now()` / `SteadyNow()`, so tests can replace the clock with a fake one.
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
};

// The clock in force: the real one unless a test installed another.
const Clock& CurrentClock();
inline SystemTime Now() { return CurrentClock().Now(); }
inline SteadyTime SteadyNow() { return CurrentClock().SteadyNow(); }

// A clock that only moves when told to. Install it with `ScopedClock`.
class FakeClock : public Clock {
 public:
  explicit FakeClock(SystemTime start = SystemTime{}) : wall_(start.time_since_epoch().count()) {}
  SystemTime Now() const override { return SystemTime(SystemTime::duration(wall_.load())); }
  SteadyTime SteadyNow() const override { return SteadyTime(SteadyTime::duration(mono_.load())); }
  void Advance(Duration d) {
    wall_ += std::chrono::duration_cast<SystemTime::duration>(d).count();
    mono_ += std::chrono::duration_cast<SteadyTime::duration>(d).count();
  }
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
