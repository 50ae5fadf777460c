/*
 * Samples the whole process into a file in a fresh temporary folder while the caller sleeps, with
 * one atomic flag admitting a single caller at a time.
 */
#include "frame/endpoints/cpu_profile.h"

#include <gperftools/profiler.h>

#include <atomic>
#include <system_error>
#include <thread>

namespace quarnel::frame::endpoints {
namespace {

std::atomic<bool> profiling{false};

}  // namespace

CpuProfile TakeCpuProfile(std::chrono::seconds duration) {
  CpuProfile result;
  // The exchange tests and claims in one step. A caller turned away returns before `release`
  // exists, so it cannot clear the flag held by the one profiling.
  if (profiling.exchange(true)) {
    result.status = CpuProfile::Status::kBusy;
    result.problem = "a CPU profile is already being taken";
    return result;
  }
  struct Release {
    ~Release() { profiling.store(false); }
  } release;

  try {
    result.dir = std::make_shared<const TempDir>("quarnel-profile");
  } catch (const std::system_error& e) {
    result.problem = std::string("cannot make a folder for the profile: ") + e.what();
    return result;
  }
  result.path = result.dir->path() + "/cpu.prof";
  ProfilerState state{};
  ProfilerGetCurrentState(&state);
  // An already enabled profiler short-circuits the start, so a profile begun elsewhere keeps
  // running untouched.
  if (state.enabled != 0 || ProfilerStart(result.path.c_str()) == 0) {
    result.problem = "the CPU profiler could not be started";
    if (state.enabled != 0) result.problem += " (it is in use for the whole process)";
    result.dir.reset();
    return result;
  }
  std::this_thread::sleep_for(duration);
  ProfilerStop();
  result.status = CpuProfile::Status::kTaken;
  return result;
}

}  // namespace quarnel::frame::endpoints
