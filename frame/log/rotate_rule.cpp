#include "frame/log/rotate_rule.h"

#include <fmt/format.h>

#include <chrono>

#include "frame/core/clock.h"
#include "frame/log/backup_files.h"
#include "frame/base/local_time.h"
#include "frame/log/time_layout.h"

namespace quarnel::frame::log {
namespace {

constexpr int64_t kBytesPerMegabyte = 1024 * 1024;
constexpr char kDelimiter = '-';

// A local date as one comparable number, 20240305: the daily rule checks it on every line,
// and the per-thread civil time cache makes that a copy rather than a conversion.
int DayNumber(SystemTime t) {
  CivilTime c = LocalCivil(t);
  return c.year * 10000 + c.month * 100 + c.day;
}

// The local date of `t` as 2024-03-05.
std::string LocalDate(SystemTime t) {
  CivilTime c = LocalCivil(t);
  return fmt::format("{:04}-{:02}-{:02}", c.year, c.month, c.day);
}

// The local moment of `t` as RFC 3339 to the second: 2024-03-05T14:07:09+08:00.
std::string LocalMoment(SystemTime t) {
  static const TimeLayout layout("2006-01-02T15:04:05Z07:00");
  return layout.Format(LocalCivil(t));
}

// The moment keep-days × 24 hours before now.
SystemTime KeepBoundary(int64_t keep_days) { return Now() - std::chrono::hours(24 * keep_days); }

class DailyRule : public RotateRule {
 public:
  explicit DailyRule(RuleSettings settings)
      : settings_(std::move(settings)), rotated_day_(DayNumber(Now())) {
    auto [dir, base] = SplitPath(settings_.filename);
    pattern_ = {dir, base + kDelimiter, settings_.compress ? ".gz" : ""};
  }

  std::string BackupFileName() const override {
    return settings_.filename + kDelimiter + LocalDate(Now());
  }
  std::string NumberedBackupName(const std::string& backup, int n) const override {
    return fmt::format("{}.{}", backup, n);
  }

  bool ShallRotate(int64_t /*size*/) const override { return DayNumber(Now()) != rotated_day_; }
  void MarkRotated() override { rotated_day_ = DayNumber(Now()); }

  Result<std::vector<std::string>> OutdatedFiles() const override {
    if (settings_.keep_days <= 0) return std::vector<std::string>{};
    Result<std::vector<Backup>> backups = ListBackups(pattern_);
    if (!backups.ok()) return backups.error();
    const std::string boundary = LocalDate(KeepBoundary(settings_.keep_days));
    std::vector<std::string> outdated;
    for (const Backup& backup : *backups) {
      if (backup.stamp < boundary) outdated.push_back(backup.path);
    }
    return outdated;
  }

 private:
  const RuleSettings settings_;
  BackupPattern pattern_;  // constant after construction
  int rotated_day_;        // guarded by the sink's lock: the day last rotated or opened
};

class SizeRule : public RotateRule {
 public:
  SizeRule(RuleSettings settings, int64_t max_bytes, int64_t max_backups)
      : settings_(std::move(settings)), max_bytes_(max_bytes), max_backups_(max_backups) {
    auto [dir, base] = SplitPath(settings_.filename);
    size_t dot = base.rfind('.');
    ext_ = dot == std::string::npos ? "" : base.substr(dot);
    dir_ = dir;
    stem_ = base.substr(0, base.size() - ext_.size());
    pattern_ = {dir, stem_ + kDelimiter, ext_ + (settings_.compress ? ".gz" : "")};
  }

  std::string BackupFileName() const override {
    return JoinPath(dir_, stem_ + kDelimiter + LocalMoment(Now()) + ext_);
  }
  std::string NumberedBackupName(const std::string& backup, int n) const override {
    return fmt::format("{}.{}{}", backup.substr(0, backup.size() - ext_.size()), n, ext_);
  }

  bool ShallRotate(int64_t size) const override { return max_bytes_ > 0 && size > max_bytes_; }
  void MarkRotated() override {}

  Result<std::vector<std::string>> OutdatedFiles() const override {
    Result<std::vector<Backup>> listed = ListBackups(pattern_);
    if (!listed.ok()) return listed.error();
    std::vector<Backup>& backups = *listed;
    std::vector<std::string> outdated;
    size_t keep_from = 0;  // the newest max_backups_ remain for the age check
    if (max_backups_ > 0 && backups.size() > static_cast<size_t>(max_backups_)) {
      keep_from = backups.size() - static_cast<size_t>(max_backups_);
      for (size_t i = 0; i < keep_from; ++i) outdated.push_back(backups[i].path);
    }
    if (settings_.keep_days > 0) {
      const std::string boundary = LocalMoment(KeepBoundary(settings_.keep_days));
      for (size_t i = keep_from; i < backups.size(); ++i) {
        if (backups[i].stamp < boundary) outdated.push_back(backups[i].path);
      }
    }
    return outdated;
  }

 private:
  const RuleSettings settings_;
  const int64_t max_bytes_;
  const int64_t max_backups_;
  // Constant after construction: the parts of the file name and the backups' pattern.
  std::string dir_;
  std::string stem_;  // base name without extension
  std::string ext_;   // extension with its dot, or ""
  BackupPattern pattern_;
};

}  // namespace

std::unique_ptr<RotateRule> NewDailyRule(RuleSettings settings) {
  return std::make_unique<DailyRule>(std::move(settings));
}

std::unique_ptr<RotateRule> NewSizeRule(RuleSettings settings, int64_t max_bytes,
                                        int64_t max_backups) {
  return std::make_unique<SizeRule>(std::move(settings), max_bytes, max_backups);
}

std::unique_ptr<RotateRule> NewRotateRule(const std::string& filename, const LogConf& conf) {
  RuleSettings settings{filename, conf.KeepDays, conf.Compress};
  if (conf.Rotation == "size") {
    return NewSizeRule(std::move(settings), conf.MaxSize * kBytesPerMegabyte, conf.MaxBackups);
  }
  return NewDailyRule(std::move(settings));
}

}  // namespace quarnel::frame::log
