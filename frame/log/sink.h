// Where encoded lines go. The console streams and the rotating log files are sinks; the
// facility holds them in a sink set (sink_set.h) and never knows which kind it writes to.
#pragma once

#include <memory>
#include <string_view>

#include "frame/core/error.h"

namespace quarnel::frame::log {

class Sink {
 public:
  virtual ~Sink() = default;

  // Takes one whole encoded line, line break included. Called from any thread at once;
  // lines from different threads must not interleave. A returned error is written through
  // the fallback writer: return one only for a line the sink refused (a closed file), not
  // for the output's own write failures, which the line simply loses.
  virtual frame::Error Write(std::string_view line) = 0;

  // Writes out lines the sink still holds (before an immediate exit). Sinks that write each
  // line at once have nothing to do.
  virtual void Flush() {}

  // Flushes and releases the output. Lines offered afterwards are the sink's to refuse.
  virtual frame::Error Close() = 0;
};

// The five outputs of a sink set, one per log file in file mode. A sink may fill several
// slots (the console's standard error fills error, severe and slow).
struct SinkOutputs {
  std::shared_ptr<Sink> info;  // also takes debug lines
  std::shared_ptr<Sink> error;
  std::shared_ptr<Sink> severe;
  std::shared_ptr<Sink> slow;
  std::shared_ptr<Sink> stat;
};

}  // namespace quarnel::frame::log
