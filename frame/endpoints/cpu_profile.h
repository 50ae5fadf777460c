// CPU profiles of the whole process, taken with gperftools' profiler (SIGPROF sampling of
// every thread, 100 samples per second of CPU time unless CPUPROFILE_FREQUENCY says
// otherwise), in the profile format that google-pprof reads. One profile at a time: the
// profiler is process-wide.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "frame/base/temp_dir.h"

namespace quarnel::frame::endpoints {

struct CpuProfile {
  enum class Status { kTaken, kBusy, kFailed };
  Status status = Status::kFailed;
  // kTaken: the profile file, in a folder of its own that is removed when the last holder
  // of `dir` lets go.
  std::shared_ptr<const TempDir> dir;
  std::string path;
  // kBusy, kFailed: why no profile was taken.
  std::string problem;
};

// Profiles the process for `duration` (blocking the caller that long). kBusy at once when
// another profile is being taken; kFailed when the profiler cannot start (for instance when
// the process was started with CPUPROFILE set, which holds the profiler for its whole life).
CpuProfile TakeCpuProfile(std::chrono::seconds duration);

}  // namespace quarnel::frame::endpoints
