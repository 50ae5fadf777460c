/*
 * Opens the rotating files one after another, each with a rotation rule built for its own name
 * from the settings, and returns them as one set of sinks; the first file that cannot be opened
 * ends the loop with its error.
 */
#include "frame/log/file_sinks.h"

#include <array>
#include <memory>

#include "frame/log/backup_files.h"
#include "frame/log/rotating_file.h"

namespace quarnel::frame::log {

Result<SinkOutputs> BuildFileSinkSet(const std::string& dir, const LogConf& conf) {
  if (dir.empty()) return frame::Error::Plain("log path must be set");
  // The return statement hands the files on by index, so reordering these names would send lines
  // to the wrong file.
  static constexpr std::array<const char*, 5> kNames = {"access.log", "error.log", "severe.log",
                                                        "slow.log", "stat.log"};
  std::array<std::shared_ptr<Sink>, kNames.size()> files;
  for (size_t i = 0; i < kNames.size(); ++i) {
    std::string filename = JoinPath(dir, kNames[i]);
    Result<std::shared_ptr<RotatingFile>> file =
        RotatingFile::Open(filename, NewRotateRule(filename, conf), conf.Compress);
    // The files opened so far close as `files` goes out of scope.
    if (!file.ok()) return file.error();
    files[i] = std::move(file).value();
  }
  return SinkOutputs{files[0], files[1], files[2], files[3], files[4]};
}

}  // namespace quarnel::frame::log
