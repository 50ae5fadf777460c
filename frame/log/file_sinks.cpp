#include "frame/log/file_sinks.h"

namespace quarnel::frame::log {

// The rotating file sinks are not part of this build yet; set-up in the file and volume
// modes reports that instead of writing to the console unasked.
Result<SinkOutputs> BuildFileSinkSet(const std::string& dir, const LogConf& /*conf*/) {
  if (dir.empty()) return frame::Error::Plain("log path must be set");
  return frame::Error::Plain("file log mode not available");
}

}  // namespace quarnel::frame::log
