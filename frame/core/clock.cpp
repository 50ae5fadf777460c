/*
 * Keeps the clock in force behind one atomic pointer, which a ScopedClock swaps and later
 * restores, each time before it wakes the timer queues, so that they look at the new clock.
 */
#include "frame/core/clock.h"

namespace quarnel::frame {
namespace {

class RealClock : public Clock {
 public:
  SystemTime Now() const override { return std::chrono::system_clock::now(); }
  SteadyTime SteadyNow() const override { return std::chrono::steady_clock::now(); }
  bool Real() const override { return true; }
};

const RealClock kRealClock;
std::atomic<const Clock*> g_clock{&kRealClock};

}  // namespace

const Clock& CurrentClock() { return *g_clock.load(std::memory_order_acquire); }

ScopedClock::ScopedClock(const Clock& clock) : previous_(g_clock.exchange(&clock)) {
  internal::ClockChanged();
}
ScopedClock::~ScopedClock() {
  // Nested scopes must end in reverse order, or a clock already gone could be put back.
  g_clock.store(previous_);
  internal::ClockChanged();
}

}  // namespace quarnel::frame
