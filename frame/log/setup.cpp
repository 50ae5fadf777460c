/*
 * Turns a LogConf into the state of the process-wide log facility. SetUp applies the scalar
 * settings first and swaps in the outputs last, so a failure while preparing the log files leaves
 * the previous sink set in place. It asks LogDirectory for a directory only in the two file-backed
 * modes.
 */
#include <unistd.h>

#include <climits>
#include <random>
#include <string>

#include "frame/log/facility.h"
#include "frame/log/file_sinks.h"
#include "frame/log/log.h"

namespace quarnel::frame::log {
namespace {

// Matching is exact and case-sensitive; an empty or unknown name gives info.
Level ParseLevel(std::string_view level) {
  if (level == "debug") return Level::kDebug;
  if (level == "error") return Level::kError;
  if (level == "severe") return Level::kSevere;
  return Level::kInfo;
}

// The operating system's host name or, when it cannot be read, a random identifier of
// 16 lowercase hex digits fixed for the life of the process.
std::string HostName() {
  // gethostname is told of one byte less than the zeroed buffer holds, so the name stays
  // terminated even when it is cut short.
  char name[HOST_NAME_MAX + 1] = {};
  if (gethostname(name, sizeof name - 1) == 0 && name[0] != '\0') return name;
  static const std::string fallback = [] {
    std::random_device random;
    uint64_t id = static_cast<uint64_t>(random()) << 32 | random();
    return fmt::format("{:016x}", id);
  }();
  return fallback;
}

// Adds at most one separator: "/var/log/" and "api" give "/var/log/api", while an empty path gains
// no leading slash.
void AppendPath(std::string& path, std::string_view element) {
  if (element.empty()) return;
  if (!path.empty() && path.back() != '/') path += '/';
  path += element;
}

}  // namespace

Result<std::string> LogDirectory(const LogConf& conf) {
  std::string dir = conf.Path;
  if (conf.Mode == "volume") {
    if (conf.ServiceName.empty()) return frame::Error::Plain("log service name must be set");
    AppendPath(dir, conf.ServiceName);
    AppendPath(dir, HostName());
  }
  return dir;
}

frame::Error SetUp(const LogConf& conf) {
  // Only the first call acts; later ones return success and change nothing.
  if (internal::g_set_up.exchange(true)) return {};
  internal::SetThreshold(ParseLevel(conf.Level));
  if (!conf.Stat) internal::SetStatSwitch(false);
  if (!conf.TimeFormat.empty()) internal::SetTimeLayout(conf.TimeFormat);
  internal::SetContentLimit(conf.MaxContentLength);
  internal::SetEncoding(conf.Encoding == "plain" ? Encoding::kPlain : Encoding::kJson);

  if (conf.Mode != "file" && conf.Mode != "volume") {
    internal::ExchangeSinkSet(NewConsoleSinkSet());
    return {};
  }
  Result<std::string> dir = LogDirectory(conf);
  if (!dir.ok()) return dir.error();
  Result<SinkOutputs> outputs = BuildFileSinkSet(*dir, conf);
  if (!outputs.ok()) return outputs.error();
  internal::ExchangeSinkSet(std::make_shared<SinkSet>(
      std::move(outputs).value(), std::chrono::milliseconds(conf.StackCooldownMillis),
      internal::GateStart()));
  return {};
}

}  // namespace quarnel::frame::log
