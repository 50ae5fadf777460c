// The process-wide state of the log facility and the one path every line takes.
//
// Internal to frame/log: callers use log.h. The settings are single atomic values; the
// current sink set is swapped under a reader-writer lock that each line takes shared just
// long enough to copy its pointer.
#pragma once

#include <fmt/format.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <source_location>
#include <span>
#include <string_view>
#include <type_traits>

#include "frame/core/clock.h"
#include "frame/log/encoder.h"
#include "frame/log/entry.h"
#include "frame/log/sink_set.h"

namespace quarnel::frame::log::internal {

// Bit k is set when lines of Kind k are admitted; derived from the threshold and the stat
// switch whenever either changes, so the check before each line is a single load.
extern std::atomic<uint32_t> g_admitted;

inline bool Admits(Kind kind) {
  return (g_admitted.load(std::memory_order_relaxed) >> static_cast<unsigned>(kind)) & 1u;
}

// Whether SetUp has acted: the facility takes one configuration per process.
extern std::atomic<bool> g_set_up;

// Settings; each is one atomic value, readable and writable by any thread.
void SetThreshold(Level level);
void SetStatSwitch(bool on);
void SetTimeLayout(std::string_view layout);  // "" restores the default
void SetContentLimit(uint32_t bytes);         // 0 = no limit
void SetEncoding(Encoding encoding);
void SetColour(bool on);
// Colour as decided at process start: NO_COLOR empty or unset, TERM not "dumb", and
// standard output a terminal.
bool ColourAtStart();

// Replaces the current sink set; nullptr leaves none, so the next line creates a console set.
// Returns the set that was current (possibly nullptr).
std::shared_ptr<SinkSet> ExchangeSinkSet(std::shared_ptr<SinkSet> next);

// Writes out what the current sink set's outputs still hold.
void FlushSinks();

// The start of the stack gate's first cooldown: process start, or the last test reset.
SteadyTime GateStart();
void SetGateStart(SteadyTime start);

// The "caller" text of a location: parent directory, slash, file name, colon, line. True
// when the text is JsonVerbatim (a path of plain ASCII, as the program's are).
bool AppendCaller(fmt::memory_buffer& out, const std::source_location& location);

// A per-thread buffer, one for each use on the line path, so that a line costs no
// allocation once the thread's buffers have grown. A log statement nested inside another's
// formatting (an argument whose formatter logs) gets a fresh buffer instead.
class ScratchBuffer {
 public:
  enum Use { kMessage, kLine };
  explicit ScratchBuffer(Use use);
  ~ScratchBuffer();
  ScratchBuffer(const ScratchBuffer&) = delete;
  ScratchBuffer& operator=(const ScratchBuffer&) = delete;

  fmt::memory_buffer& get() { return *buffer_; }
  std::string_view view() const { return {buffer_->data(), buffer_->size()}; }

  struct Slot;  // a thread's buffer for one use

 private:
  Slot* slot_;                               // nullptr when nested
  fmt::memory_buffer* buffer_;               // the slot's buffer or own_
  std::unique_ptr<fmt::memory_buffer> own_;  // set only when nested
};

// Writes one admitted line: applies the content limit, adds the timestamp, encodes and hands
// the line to the kind's output of the current set (created on first use). `fields` are the
// kind's fields in order.
void Emit(Kind kind, std::string_view message, std::span<const Field> fields);

// Formats a message and writes it with the "caller" field.
void EmitFormatted(Kind kind, const std::source_location& location, fmt::string_view format,
                   fmt::format_args args);

// An argument of a joined message, held by reference for the duration of the statement.
struct JoinArg {
  std::string_view text;  // a text argument, when append is null
  const void* value = nullptr;
  void (*append)(fmt::memory_buffer&, const void*) = nullptr;
};

template <typename T>
void AppendValue(fmt::memory_buffer& out, const void* value) {
  fmt::format_to(fmt::appender(out), "{}", *static_cast<const T*>(value));
}

template <typename T>
JoinArg MakeJoinArg(const T& value) {
  if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return JoinArg{std::string_view(value)};
  } else if constexpr (std::is_same_v<T, char>) {
    return JoinArg{std::string_view(&value, 1)};
  } else {
    return JoinArg{{}, &value, &AppendValue<T>};
  }
}

// Joins the arguments in their default text form: a space goes between two neighbours when
// neither is a text (a string or a character), as in 1 2 or "id=" 5.
void AppendJoined(fmt::memory_buffer& out, std::span<const JoinArg> args);

// Writes an error line joined from `args`, with the "caller" field.
void EmitJoined(Kind kind, const std::source_location& location, std::span<const JoinArg> args);

// Writes a stack line (the joined message, a line break, the calling thread's stack) if the
// current set's stack gate lets it pass, after reporting any lines the gate discarded.
void EmitStack(std::span<const JoinArg> args);

// Writes an error line with the "caller" field if the current set's throttle gate lets it
// pass, after reporting any lines the gate discarded.
void EmitThrottled(const std::source_location& location, std::string_view message);

}  // namespace quarnel::frame::log::internal
