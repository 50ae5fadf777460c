// When a log file is rotated, what its backup is called, and which backups are outdated.
//
// Two rules exist. The daily rule rotates at the first line of a new local day and names the
// backup after the day its content was started: logs/access.log-2024-03-04. The size rule
// rotates before a line would take the file past a size limit and names the backup after the
// local moment its content was started, to the second: logs/access-2024-03-05T14:07:09+08:00.log.
//
// A backup name may already be taken (two size rotations within one second). The sink then
// uses a numbered name, which inserts ".N" (N = 1, 2, ...) before the extension for the size
// rule (access-2024-03-05T14:07:09+08:00.1.log) and after the date for the daily rule
// (access.log-2024-03-04.1). Clean-up orders numbered names after the plain one of the same
// moment and by their number, and ages them by their moment.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "frame/conf/settings.h"
#include "frame/core/result.h"

namespace quarnel::frame::log {

class RotateRule {
 public:
  virtual ~RotateRule() = default;

  // The name the current file receives at its next rotation, by the current clock. The sink
  // asks when it opens the file and after each rotation.
  virtual std::string BackupFileName() const = 0;
  // `backup` with the number `n` >= 1, for a backup name that is already taken.
  virtual std::string NumberedBackupName(const std::string& backup, int n) const = 0;

  // Whether the file must rotate before taking a line that brings it to `size` bytes.
  virtual bool ShallRotate(int64_t size) const = 0;
  // Records a successful rotation.
  virtual void MarkRotated() = 0;

  // The backups to delete now (full paths). Reads only the settings fixed at construction
  // and the clock, so a clean-up task may call it while the sink goes on writing. Fails
  // when the directory cannot be listed.
  virtual Result<std::vector<std::string>> OutdatedFiles() const = 0;
};

// Settings shared by both rules.
struct RuleSettings {
  std::string filename;   // the log file, such as logs/access.log
  int64_t keep_days = 0;  // 0 keeps backups of any age
  bool compress = false;  // clean-up then considers only .gz backups
};

// Daily rule; the current local date is taken as the date the file was opened.
std::unique_ptr<RotateRule> NewDailyRule(RuleSettings settings);

// Size rule: rotation past `max_bytes` (0: never); at most `max_backups` backups are kept
// (0: no count limit).
std::unique_ptr<RotateRule> NewSizeRule(RuleSettings settings, int64_t max_bytes,
                                        int64_t max_backups);

// The rule of `conf` for `filename`: the size rule when Rotation is "size" (MaxSize megabytes,
// MaxBackups), the daily rule otherwise; KeepDays and Compress for both.
std::unique_ptr<RotateRule> NewRotateRule(const std::string& filename, const LogConf& conf);

}  // namespace quarnel::frame::log
