/*
 * Compresses a rotated log file and then deletes outdated backups as one background task,
 * reporting failures as log lines instead of returning them to the code that rotated.
 */
#include "frame/log/post_rotation.h"

#include <unistd.h>

#include <exception>

#include "frame/core/clock.h"
#include "frame/core/executor.h"
#include "frame/log/compact_duration.h"
#include "frame/log/gzip.h"
#include "frame/log/log.h"

namespace quarnel::frame::log {

void StartPostRotation(std::shared_ptr<const RotateRule> rule, std::string backup, bool compress) {
  // The task owns its copy of the shared pointer, so the rule stays alive until the task has run,
  // even if the sink is gone by then.
  frame::Background().Submit([rule = std::move(rule), backup = std::move(backup), compress] {
    PostRotate(*rule, backup, compress);
  });
}

void PostRotate(const RotateRule& rule, const std::string& backup, bool compress) {
  if (compress && ::access(backup.c_str(), F_OK) == 0) {
    // Nothing thrown by the compression may leave this block, or the deletion below would be
    // skipped.
    try {
      CompressLogFile(backup);
    } catch (const std::exception& e) {
      Stack(e.what());
    } catch (...) {
      Stack("compress: unknown failure");
    }
  }
  DeleteOutdatedFiles(rule);
}

void CompressLogFile(const std::string& path) {
  Infof("compressing log file: {}", path);
  // The steady clock keeps the reported time right when the system time is changed meanwhile.
  SteadyTime start = SteadyNow();
  frame::Error close_error;
  frame::Error err = GzipFile(path, &close_error);
  if (!close_error.ok()) Errorf("failed to close file: {}, error: {}", path, close_error.text());
  if (!err.ok()) {
    Errorf("compress error: {}", err.text());
    return;
  }
  Infof("compressed log file: {}, took {}", path, CompactDuration(SteadyNow() - start));
}

void DeleteOutdatedFiles(const RotateRule& rule) {
  Result<std::vector<std::string>> outdated = rule.OutdatedFiles();
  if (!outdated.ok()) {
    Errorf("failed to delete outdated log files, error: {}", outdated.error().text());
    return;
  }
  for (const std::string& path : *outdated) {
    // A file that cannot be removed is reported and the loop goes on with the rest.
    if (::unlink(path.c_str()) != 0) Errorf("failed to remove outdated file: {}", path);
  }
}

}  // namespace quarnel::frame::log
