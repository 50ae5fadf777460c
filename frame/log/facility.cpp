/*
 * Turns log statements into encoded lines and writes them to the current sink set, using
 * process-wide settings that may change while other threads log. The Emit functions build the
 * message in a per-thread scratch buffer and, where they take a location, add the caller text;
 * EmitTo then applies the content limit, formats the time, encodes the line and writes it. Stack
 * and throttled lines must first pass a gate held by the sink set. Settings are atomics read
 * afresh for each line, while the sink set is a shared pointer behind a lock, so a line keeps its
 * set alive even if it is exchanged meanwhile.
 */
#include "frame/log/facility.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "frame/base/json_string.h"
#include "frame/base/mutex.h"
#include "frame/base/no_destructor.h"
#include "frame/core/stacktrace.h"
#include "frame/log/log.h"
#include "frame/log/time_layout.h"

namespace quarnel::frame::log::internal {
namespace {

constexpr uint32_t Bit(Kind kind) { return 1u << static_cast<unsigned>(kind); }

// The admission word: the mask of admitted kinds in bits 0-6, the threshold in bits 8-9 and
// the stat switch in bit 10.
constexpr uint32_t kThresholdShift = 8;
constexpr uint32_t kStatBit = 1u << 10;

// Severe lines are admitted at each threshold. The stat switch has its own bit because the mask
// alone loses it: at kError the stat kind is masked out whether the switch is on or off. With
// kInfo and stat on, the mask is 0x7E, the threshold adds 0x100 and the switch 0x400, giving
// 0x57E.
constexpr uint32_t Pack(Level threshold, bool stat) {
  uint32_t mask = Bit(Kind::kSevere);
  if (threshold <= Level::kError) mask |= Bit(Kind::kError) | Bit(Kind::kSlow) | Bit(Kind::kStack);
  if (threshold <= Level::kInfo) mask |= Bit(Kind::kInfo) | (stat ? Bit(Kind::kStat) : 0);
  if (threshold <= Level::kDebug) mask |= Bit(Kind::kDebug);
  return mask | static_cast<uint32_t>(threshold) << kThresholdShift | (stat ? kStatBit : 0);
}

// Changes one setting and keeps the other; a null argument means keep. When another thread changes
// the word in between, the exchange fails and reloads it, so a concurrent SetThreshold and
// SetStatSwitch both take effect.
void Repack(Level* threshold, const bool* stat) {
  uint32_t word = g_admitted.load(std::memory_order_relaxed);
  uint32_t next;
  do {
    Level t = threshold ? *threshold : static_cast<Level>(word >> kThresholdShift & 3u);
    bool s = stat ? *stat : (word & kStatBit) != 0;
    next = Pack(t, s);
  } while (!g_admitted.compare_exchange_weak(word, next, std::memory_order_relaxed));
}

// Guards the current sink set. Lines hold it shared only to copy the pointer.
struct SinkSlot {
  SharedMutex mu;
  std::shared_ptr<SinkSet> current ABSL_GUARDED_BY(mu);
};
SinkSlot& Sinks() {
  static NoDestructor<SinkSlot> slot;
  return slot.get();
}

std::shared_ptr<SinkSet> CurrentSinkSet() {
  SinkSlot& slot = Sinks();
  {
    ReaderMutexLock lock(slot.mu);
    if (slot.current) return slot.current;
  }
  WriterMutexLock lock(slot.mu);
  // Tested again because another thread may have filled the slot between the two locks.
  if (!slot.current) slot.current = NewConsoleSinkSet();
  return slot.current;
}

// Layouts are never freed: a line may still be formatting with one that was just replaced.
struct Layouts {
  TimeLayout default_layout{TimeLayout::kDefault};
  Mutex mu;
  std::vector<std::unique_ptr<TimeLayout>> kept ABSL_GUARDED_BY(mu);
};
Layouts& AllLayouts() {
  static NoDestructor<Layouts> layouts;
  return layouts.get();
}
std::atomic<const TimeLayout*> g_layout{nullptr};  // nullptr: the default layout

std::atomic<uint32_t> g_content_limit{0};
std::atomic<Encoding> g_encoding{Encoding::kJson};
std::atomic<bool> g_colour{ColourAtStart()};
std::atomic<SteadyTime::rep> g_gate_start{SteadyNow().time_since_epoch().count()};

void EmitTo(SinkSet& set, Kind kind, std::string_view message, std::span<const Field> fields) {
  std::array<Field, kMaxFields> all;
  size_t n = 0;
  for (const Field& f : fields) {
    // The last slot is held back for "truncated", so at most seven of the given fields are taken.
    if (n + 1 < all.size()) all[n++] = f;
  }
  uint32_t limit = g_content_limit.load(std::memory_order_relaxed);
  // Zero means no limit. The limit counts bytes: with 10, a 12-byte message is cut to 10 and the
  // line gains truncated=true.
  if (limit != 0 && message.size() > limit) {
    message = message.substr(0, limit);
    all[n++] = Field::Bool("truncated", true);
  }

  // Pairs with the release store in SetTimeLayout, so a line that sees a new pointer also sees the
  // finished layout behind it.
  const TimeLayout* layout = g_layout.load(std::memory_order_acquire);
  if (layout == nullptr) layout = &AllLayouts().default_layout;
  fmt::memory_buffer time;
  layout->AppendLocal(time, Now());

  ScratchBuffer line(ScratchBuffer::kLine);
  EncodeLine(line.get(), g_encoding.load(std::memory_order_relaxed),
             g_colour.load(std::memory_order_relaxed), {time.data(), time.size()}, kind, message,
             {all.data(), n}, layout->JsonVerbatim());
  if (frame::Error err = set.OutputFor(kind).Write(line.view())) {
    Fallback(err.text());
  }
}

}  // namespace

void FlushSinks() { CurrentSinkSet()->Flush(); }

std::atomic<bool> g_set_up{false};
// Pack is constexpr, so the word is set before dynamic initialisation runs; it starts with every
// kind admitted.
std::atomic<uint32_t> g_admitted{Pack(Level::kDebug, true)};

void SetThreshold(Level level) { Repack(&level, nullptr); }
void SetStatSwitch(bool on) { Repack(nullptr, &on); }

void SetTimeLayout(std::string_view layout) {
  if (layout.empty()) {
    g_layout.store(nullptr, std::memory_order_release);
    return;
  }
  Layouts& all = AllLayouts();
  MutexLock lock(all.mu);
  // The vector holds pointers, so a layout's address stays the same when the vector grows and
  // g_layout can refer to it without the lock.
  all.kept.push_back(std::make_unique<TimeLayout>(layout));
  g_layout.store(all.kept.back().get(), std::memory_order_release);
}

void SetContentLimit(uint32_t bytes) { g_content_limit.store(bytes, std::memory_order_relaxed); }
void SetEncoding(Encoding encoding) { g_encoding.store(encoding, std::memory_order_relaxed); }
void SetColour(bool on) { g_colour.store(on, std::memory_order_relaxed); }

// Worked out once; later changes to the environment have no effect. An empty NO_COLOR counts as
// unset, and an unset TERM does not rule colour out.
bool ColourAtStart() {
  static const bool colour = [] {
    const char* no_colour = std::getenv("NO_COLOR");
    const char* term = std::getenv("TERM");
    return (no_colour == nullptr || *no_colour == '\0') &&
           (term == nullptr || std::string_view(term) != "dumb") && isatty(STDOUT_FILENO) == 1;
  }();
  return colour;
}

std::shared_ptr<SinkSet> ExchangeSinkSet(std::shared_ptr<SinkSet> next) {
  SinkSlot& slot = Sinks();
  WriterMutexLock lock(slot.mu);
  slot.current.swap(next);
  // Hands back the previous set, null if there was none, so its last reference is not dropped
  // under the lock. After a null is swapped in, the next CurrentSinkSet call makes a console set.
  return next;
}

SteadyTime GateStart() {
  return SteadyTime(SteadyTime::duration(g_gate_start.load(std::memory_order_relaxed)));
}
void SetGateStart(SteadyTime start) {
  g_gate_start.store(start.time_since_epoch().count(), std::memory_order_relaxed);
}

namespace {

// The caller text of one statement, kept per thread: a statement's location is a constant
// of the program, so its text is worked out once per thread and then copied.
struct CallerText {
  const char* file = nullptr;  // the location's file_name(), compared by address
  uint32_t line = 0;
  uint8_t size = 0;
  bool verbatim = false;
  char text[117];
};
thread_local std::array<CallerText, 16> t_callers;

void ComposeCaller(fmt::memory_buffer& out, const std::source_location& location) {
  std::string_view path = location.file_name();
  size_t start = 0;
  size_t slash = path.rfind('/');
  if (slash != std::string_view::npos && slash > 0) {
    size_t parent = path.rfind('/', slash - 1);
    if (parent != std::string_view::npos) start = parent + 1;
  }
  path.remove_prefix(start);
  out.append(path.data(), path.data() + path.size());
  out.push_back(':');
  fmt::format_int line(location.line());
  out.append(line.data(), line.data() + line.size());
}

}  // namespace

bool AppendCaller(fmt::memory_buffer& out, const std::source_location& location) {
  const char* file = location.file_name();
  const uint32_t line = location.line();
  // Each location maps to one of the 16 entries; two that collide overwrite each other, which
  // costs only composing the text again.
  CallerText& kept = t_callers[(reinterpret_cast<uintptr_t>(file) / 8 + line) % t_callers.size()];
  if (kept.file != file || kept.line != line) {
    // The buffer may already hold text, so only the part added from here on is measured and kept.
    size_t from = out.size();
    ComposeCaller(out, location);
    size_t size = out.size() - from;
    bool verbatim = frame::JsonVerbatim({out.data() + from, size});
    // A longer text is not kept but composed on each call; the entry then still describes its
    // earlier location.
    if (size <= sizeof kept.text) {
      std::copy_n(out.data() + from, size, kept.text);
      kept.size = static_cast<uint8_t>(size);
      kept.verbatim = verbatim;
      kept.file = file;
      kept.line = line;
    }
    return verbatim;
  }
  out.append(kept.text, kept.text + kept.size);
  return kept.verbatim;
}

struct ScratchBuffer::Slot {
  fmt::memory_buffer buffer;
  bool busy = false;
};

namespace {
thread_local std::array<ScratchBuffer::Slot, 2> t_slots;
constexpr size_t kKeptCapacity = 64 * 1024;  // larger buffers are given back after use
}  // namespace

ScratchBuffer::ScratchBuffer(Use use) : slot_(&t_slots[use]) {
  // The slot is taken when a log statement runs inside another on the same thread, for instance
  // while an argument is being formatted. The inner one gets its own buffer so the outer text
  // stays intact.
  if (slot_->busy) {
    slot_ = nullptr;
    own_ = std::make_unique<fmt::memory_buffer>();
    buffer_ = own_.get();
  } else {
    slot_->busy = true;
    buffer_ = &slot_->buffer;
  }
}

ScratchBuffer::~ScratchBuffer() {
  if (slot_ == nullptr) return;
  if (slot_->buffer.capacity() > kKeptCapacity) {
    slot_->buffer = fmt::memory_buffer();
  } else {
    // Clearing keeps the capacity, so later lines on this thread reuse the memory.
    slot_->buffer.clear();
  }
  slot_->busy = false;
}

void Emit(Kind kind, std::string_view message, std::span<const Field> fields) {
  // The temporary shared pointer lives until the end of this statement and so holds the set
  // through the write.
  EmitTo(*CurrentSinkSet(), kind, message, fields);
}

void EmitFormatted(Kind kind, const std::source_location& location, fmt::string_view format,
                   fmt::format_args args) {
  ScratchBuffer message(ScratchBuffer::kMessage);
  fmt::vformat_to(fmt::appender(message.get()), format, args);
  fmt::memory_buffer caller;
  AppendCaller(caller, location);
  // The field only views the caller buffer, which therefore has to outlive the Emit call.
  Field fields[] = {Field::Text("caller", {caller.data(), caller.size()})};
  Emit(kind, message.view(), fields);
}

void AppendJoined(fmt::memory_buffer& out, std::span<const JoinArg> args) {
  for (size_t i = 0; i < args.size(); ++i) {
    const JoinArg& arg = args[i];
    // A space goes only between two neighbours that both have an append function; plain text
    // brings its own spacing. The values 1 and 2, the text "a" and the value 3 give "1 2a3".
    if (i > 0 && arg.append != nullptr && args[i - 1].append != nullptr) out.push_back(' ');
    if (arg.append == nullptr) {
      out.append(arg.text.data(), arg.text.data() + arg.text.size());
    } else {
      arg.append(out, arg.value);
    }
  }
}

void EmitJoined(Kind kind, const std::source_location& location, std::span<const JoinArg> args) {
  ScratchBuffer message(ScratchBuffer::kMessage);
  AppendJoined(message.get(), args);
  fmt::memory_buffer caller;
  AppendCaller(caller, location);
  Field fields[] = {Field::Text("caller", {caller.data(), caller.size()})};
  Emit(kind, message.view(), fields);
}

namespace {

// True when `gate` lets a line pass; the lines it discarded before are then reported first.
bool PassGate(SinkSet& set, StackGate& gate) {
  uint64_t discarded = 0;
  if (!gate.Pass(&discarded)) return false;
  if (discarded > 0) {
    fmt::memory_buffer text;
    fmt::format_to(fmt::appender(text), "Discarded {} error messages", discarded);
    fmt::memory_buffer caller;
    AppendCaller(caller, std::source_location::current());
    Field fields[] = {Field::Text("caller", {caller.data(), caller.size()})};
    // Goes straight to EmitTo, so the report does not pass through the gate again.
    EmitTo(set, Kind::kError, {text.data(), text.size()}, fields);
  }
  return true;
}

}  // namespace

void EmitStack(std::span<const JoinArg> args) {
  // One set serves the gate, the report and the line, even if the sinks are exchanged meanwhile.
  std::shared_ptr<SinkSet> set = CurrentSinkSet();
  // Tested before the message and stack are built, so a discarded line costs neither.
  if (!PassGate(*set, set->stack_gate())) return;
  ScratchBuffer message(ScratchBuffer::kMessage);
  AppendJoined(message.get(), args);
  message.get().push_back('\n');
  std::string stack = CurrentStack(1);
  message.get().append(stack.data(), stack.data() + stack.size());
  EmitTo(*set, Kind::kStack, message.view(), {});
}

void EmitThrottled(const std::source_location& location, std::string_view message) {
  std::shared_ptr<SinkSet> set = CurrentSinkSet();
  // Uses a different gate from EmitStack, reached through throttle_gate().
  if (!PassGate(*set, set->throttle_gate())) return;
  fmt::memory_buffer caller;
  AppendCaller(caller, location);
  Field fields[] = {Field::Text("caller", {caller.data(), caller.size()})};
  EmitTo(*set, Kind::kError, message, fields);
}

}  // namespace quarnel::frame::log::internal
