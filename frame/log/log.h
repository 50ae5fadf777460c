// The log facility: the one process-wide writer of the service's log lines.
//
// Seven kinds of line, each with a level name, a threshold rule and an output:
//   debug  "debug"  threshold debug                  info output    (request loggers only)
//   info   "info"   threshold debug or info          info output
//   error  "error"  threshold debug, info or error   error output
//   slow   "slow"   threshold debug, info or error   slow output    (request loggers only)
//   stat   "stat"   as info, and the stat switch on  stat output
//   stack  "error"  as error                         error output, through the stack gate
//   severe "fatal"  always                           severe output
// In console mode info and stat go to standard output and the rest to standard error; in the
// file and volume modes each output is a rotating log file. Every kind but stack and severe
// carries the "caller" field: parent directory/file:line of the logging statement.
//
// Each line operation checks its kind's threshold before it formats anything, so a line
// that is not written costs one atomic load. Each line reaches its output in one write.
// Lines written before SetUp go to the console as JSON, with threshold debug.
//
// The naming rule: an operation whose name ends in "f" formats, one without joins.
//   Infof, Statf, Errorf (and a request logger's Debugf, Infof, Errorf, Slowf) take an fmt
//   format string, checked at compile time:
//     log::Infof("serving on {}", address);
//     log::Errorf("stat: {} of {} failed", failed, total);
//   Error and Stack write their arguments one after the other in their default text form,
//   with a space between two neighbours of which neither is a text (a string or a
//   character):
//     log::Error("connect failed: ", err.text());
//   ThrottledError, Severe and Fallback take one finished message.
#pragma once

#include <fmt/format.h>

#include <array>
#include <source_location>
#include <string_view>
#include <type_traits>

#include "frame/conf/settings.h"
#include "frame/core/error.h"
#include "frame/log/facility.h"
#include "frame/log/format_at.h"
#include "frame/log/request_logger.h"

namespace quarnel::frame::log {

// Info line, formatted.
template <typename... Args>
void Infof(FormatAt<std::type_identity_t<Args>...> format, Args&&... args) {
  if (!internal::Admits(Kind::kInfo)) return;
  internal::EmitFormatted(Kind::kInfo, format.location, format.text,
                          fmt::make_format_args(args...));
}

// Error line, formatted.
template <typename... Args>
void Errorf(FormatAt<std::type_identity_t<Args>...> format, Args&&... args) {
  if (!internal::Admits(Kind::kError)) return;
  internal::EmitFormatted(Kind::kError, format.location, format.text,
                          fmt::make_format_args(args...));
}

// Stat line, formatted: written only while the stat switch is on.
template <typename... Args>
void Statf(FormatAt<std::type_identity_t<Args>...> format, Args&&... args) {
  if (!internal::Admits(Kind::kStat)) return;
  internal::EmitFormatted(Kind::kStat, format.location, format.text,
                          fmt::make_format_args(args...));
}

// The first argument of a joined line, which also captures the call site.
struct FirstArg {
  template <typename T>
  FirstArg(const T& value,  // NOLINT: implicit so that the call reads as a plain argument list
           std::source_location at = std::source_location::current())
      : arg(internal::MakeJoinArg(value)), location(at) {}

  internal::JoinArg arg;
  std::source_location location;
};

// Error line, joined from the arguments.
template <typename... Rest>
void Error(FirstArg first, const Rest&... rest) {
  if (!internal::Admits(Kind::kError)) return;
  std::array<internal::JoinArg, 1 + sizeof...(Rest)> args{first.arg,
                                                          internal::MakeJoinArg(rest)...};
  internal::EmitJoined(Kind::kError, first.location, args);
}

// Stack line: the joined arguments, a line break and the calling thread's stack trace;
// level "error", no caller. Rate-limited by the stack gate in the file and volume modes.
template <typename... Args>
void Stack(const Args&... args) {
  if (!internal::Admits(Kind::kStack)) return;
  std::array<internal::JoinArg, sizeof...(Args)> joined{internal::MakeJoinArg(args)...};
  internal::EmitStack(joined);
}

// Error line that a peer can provoke at will (a library's diagnostic about a request):
// rate-limited as stack lines are, by a gate of its own with the stack gate's cooldown, so
// a flood of them is counted ("Discarded %d error messages") instead of written.
inline void ThrottledError(std::string_view message,
                           std::source_location at = std::source_location::current()) {
  if (!internal::Admits(Kind::kError)) return;
  internal::EmitThrottled(at, message);
}

// Severe line ("fatal"), written at every threshold, without caller.
void Severe(std::string_view message);

// Configures the facility from the Log settings. Only the first call in a process acts; later
// calls change nothing and succeed. In order: threshold (Level; "info" unless one of
// "debug", "error", "severe"), stat switch off when Stat is false, time layout (TimeFormat,
// when not empty), content limit (MaxContentLength), encoding (plain only for "plain"); then
// by Mode: "file" installs the file sink set in Path, "volume" the same in
// Path/ServiceName/host name, anything else a fresh console sink set. Errors: "log service
// name must be set" (volume mode) or the file sink set's; then no sink set is installed and
// the settings above stay as set.
frame::Error SetUp(const LogConf& conf);

// Writes out the lines the current sink set still holds (log files gather the lines of a
// busy moment into one write, see rotating_file.h). For a process about to end at once.
void Flush();

// Detaches the current sink set and closes it (see SinkSet::Close); success when there is
// none. The next line creates a fresh console sink set, so lines written during shutdown
// still reach the console.
frame::Error Close();

// Ends a failed start: writes the error's text, two line breaks and the calling thread's
// stack through the fallback writer and as a severe line, then ends the process with
// status 1.
[[noreturn]] void FatalStop(const frame::Error& error);

// The minimal writer for the facility's own failures: `text` on standard error, prefixed
// with the local time as 2006/01/02 15:04:05 and a space, with a line break added when it
// has none. One write; never fails.
void Fallback(std::string_view text);

}  // namespace quarnel::frame::log
