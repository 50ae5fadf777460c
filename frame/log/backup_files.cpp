/*
 * Finds the backups of a log file by their names alone and returns them oldest first. ListBackups
 * reads the directory, keeps the names that fit the prefix and suffix, and passes what lies
 * between to ParseBackupName, which splits it into stamp and number. No state is kept between
 * calls; the order comes from the sort at the end, since readdir promises none.
 */
#include "frame/log/backup_files.h"

#include <dirent.h>
#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <system_error>

namespace quarnel::frame::log {
namespace {

bool AllDigits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::string JoinPath(std::string_view dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  std::string path(dir);
  if (path.back() != '/') path += '/';
  path += name;
  return path;
}

std::pair<std::string, std::string> SplitPath(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {"", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

Backup ParseBackupName(std::string path, std::string_view middle) {
  if (middle.ends_with(".gz")) middle.remove_suffix(3);
  Backup backup{std::move(path), std::string(middle), 0};
  size_t dot = middle.rfind('.');
  // Stamps (2024-03-05, 2024-03-05T14:07:09+08:00) hold no dot, so a dot with digits
  // after it can only be the number.
  if (dot != std::string_view::npos && dot > 0 && dot + 1 < middle.size() &&
      middle.size() - dot - 1 <= 9 && AllDigits(middle.substr(dot + 1))) {
    backup.stamp.resize(dot);
    // At most nine digits get here, so stoull cannot overflow: "2024-03-05.12" gives stamp
    // "2024-03-05" and number 12.
    backup.number = std::stoull(std::string(middle.substr(dot + 1)));
  }
  return backup;
}

Result<std::vector<Backup>> ListBackups(const BackupPattern& pattern) {
  const std::string dir = pattern.dir.empty() ? "." : pattern.dir;
  std::unique_ptr<DIR, int (*)(DIR*)> stream(opendir(dir.c_str()), closedir);
  if (!stream) {
    return frame::Error::Plain(
        fmt::format("open {}: {}", dir, std::error_code(errno, std::generic_category()).message()));
  }
  std::vector<Backup> backups;
  while (const dirent* entry = readdir(stream.get())) {
    std::string_view name = entry->d_name;
    // The length test keeps the size subtraction below from wrapping when prefix and suffix would
    // overlap in a short name.
    if (name.size() < pattern.prefix.size() + pattern.suffix.size() ||
        !name.starts_with(pattern.prefix) || !name.ends_with(pattern.suffix)) {
      continue;
    }
    std::string_view middle = name.substr(
        pattern.prefix.size(), name.size() - pattern.prefix.size() - pattern.suffix.size());
    backups.push_back(ParseBackupName(JoinPath(pattern.dir, name), middle));
  }
  std::sort(backups.begin(), backups.end(), [](const Backup& a, const Backup& b) {
    if (a.stamp != b.stamp) return a.stamp < b.stamp;
    // Compared as integers, so .10 sorts after .9.
    if (a.number != b.number) return a.number < b.number;
    // Reached when a plain and a compressed backup share stamp and number.
    return a.path < b.path;
  });
  return backups;
}

}  // namespace quarnel::frame::log
