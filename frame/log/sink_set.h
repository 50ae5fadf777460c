// The sink set: the five outputs the facility writes to, the stack gate and the gate of
// throttled error lines.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "frame/core/clock.h"
#include "frame/log/entry.h"
#include "frame/log/sink.h"

namespace quarnel::frame::log {

// Rate limit of stack lines. A stack line passes when more than the cooldown has elapsed
// since the last one that passed (at first: since `start`); otherwise it is counted and
// dropped. A cooldown of zero lets every line pass. Reads SteadyNow(), so tests drive it with
// a FakeClock. Lock-free: two threads racing at the edge of the cooldown may both pass.
class StackGate {
 public:
  StackGate(Duration cooldown, SteadyTime start);

  // True when the line may be written; `*discarded` is then the number of lines dropped
  // since the last pass, which the caller reports before the line.
  bool Pass(uint64_t* discarded);

 private:
  const Duration cooldown_;
  std::atomic<SteadyTime::rep> last_;  // time of the last passed line
  std::atomic<uint64_t> suppressed_{0};
};

// The facility's current outputs. Immutable apart from the gate; shared by every line in
// flight, so a set detached by Close still serves the lines that took it just before.
class SinkSet {
 public:
  SinkSet(SinkOutputs outputs, Duration stack_cooldown, SteadyTime gate_start);

  // The output of a kind: debug lines go to info, stack lines to error.
  Sink& OutputFor(Kind kind) const;
  StackGate& stack_gate() { return gate_; }
  // The gate of throttled error lines: a gate of its own with the stack gate's cooldown, so
  // that a flood of such lines (which peers can provoke) never suppresses a stack line.
  StackGate& throttle_gate() { return throttle_gate_; }

  // Writes out what the outputs still hold.
  void Flush();

  // Closes info, error, severe, slow and stat in that order, stopping at the first failure.
  frame::Error Close();

 private:
  // Info, error, severe, slow and stat, in that order.
  std::array<Sink*, 5> Outputs() const;

  const SinkOutputs outputs_;
  StackGate gate_;
  StackGate throttle_gate_;
};

// A console set: info and stat on standard output, the rest on standard error, gates open.
std::shared_ptr<SinkSet> NewConsoleSinkSet();

}  // namespace quarnel::frame::log
