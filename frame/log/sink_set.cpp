/*
 * Routes each kind of line to one of five outputs and rate-limits stack and throttled error lines.
 * Outputs() fixes the order in which Flush and Close walk the slots. A sink that fills several
 * slots is visited once per slot, so its Close must bear repeated calls.
 */
#include "frame/log/sink_set.h"

#include "frame/log/console_sink.h"

namespace quarnel::frame::log {

StackGate::StackGate(Duration cooldown, SteadyTime start)
    : cooldown_(cooldown), last_(start.time_since_epoch().count()) {}

bool StackGate::Pass(uint64_t* discarded) {
  *discarded = 0;
  // Returns before the clock is read, so the start time of a gate without cooldown has no effect.
  if (cooldown_ <= Duration::zero()) return true;
  SteadyTime now = SteadyNow();
  SteadyTime last{SteadyTime::duration(last_.load(std::memory_order_relaxed))};
  // The limit itself still suppresses: with a cooldown of 100 ms and the last pass at 0, a line at
  // 100 is counted and dropped, while one at 101 passes and collects the count.
  if (now - last <= cooldown_) {
    suppressed_.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  last_.store(now.time_since_epoch().count(), std::memory_order_relaxed);
  *discarded = suppressed_.exchange(0, std::memory_order_relaxed);
  return true;
}

SinkSet::SinkSet(SinkOutputs outputs, Duration stack_cooldown, SteadyTime gate_start)
    : outputs_(std::move(outputs)),
      gate_(stack_cooldown, gate_start),
      throttle_gate_(stack_cooldown, gate_start) {}

Sink& SinkSet::OutputFor(Kind kind) const {
  switch (kind) {
    case Kind::kDebug:
    case Kind::kInfo:
      return *outputs_.info;
    case Kind::kError:
    case Kind::kStack:
      return *outputs_.error;
    case Kind::kSlow:
      return *outputs_.slow;
    case Kind::kStat:
      return *outputs_.stat;
    case Kind::kSevere:
      break;
  }
  // Severe shares this return with any value that has no case above.
  return *outputs_.severe;
}

std::array<Sink*, 5> SinkSet::Outputs() const {
  return {outputs_.info.get(), outputs_.error.get(), outputs_.severe.get(), outputs_.slow.get(),
          outputs_.stat.get()};
}

void SinkSet::Flush() {
  for (Sink* sink : Outputs()) sink->Flush();
}

frame::Error SinkSet::Close() {
  for (Sink* sink : Outputs()) {
    if (frame::Error err = sink->Close()) return err;
  }
  return {};
}

std::shared_ptr<SinkSet> NewConsoleSinkSet() {
  // The console streams outlive every set: the pointers share no ownership.
  std::shared_ptr<Sink> out(std::shared_ptr<Sink>{}, &StandardOutput());
  std::shared_ptr<Sink> err(std::shared_ptr<Sink>{}, &StandardError());
  return std::make_shared<SinkSet>(SinkOutputs{out, err, err, err, out}, Duration::zero(),
                                   SteadyTime{});
}

}  // namespace quarnel::frame::log
