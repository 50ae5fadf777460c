// The file sink set of the file and volume modes: five rotating log files in one directory,
// "access.log", "error.log", "severe.log", "slow.log" and "stat.log".
#pragma once

#include <string>

#include "frame/conf/settings.h"
#include "frame/core/result.h"
#include "frame/log/sink.h"

namespace quarnel::frame::log {

// The directory of the log files for `conf`: Path in file mode; in volume mode Path, then
// ServiceName, then the host name (or, when that cannot be read, a random identifier of
// 16 hex digits fixed for the process), joined with "/". Fails with "log service name must be
// set" in volume mode without ServiceName.
Result<std::string> LogDirectory(const LogConf& conf);

// Opens the five files in `dir` (the mode's directory, already extended in volume mode) by
// the rotation, compression and clean-up settings of `conf`. On failure nothing stays open
// and the error says why ("log path must be set" for an empty `dir`, otherwise the
// operating system's error).
Result<SinkOutputs> BuildFileSinkSet(const std::string& dir, const LogConf& conf);

}  // namespace quarnel::frame::log
