// The backups of one log file: the files beside it named <prefix><stamp>[.N]<suffix>, where
// the stamp is the date or moment the backup's content was started and .N numbers a backup
// whose plain name was taken.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "frame/core/result.h"

namespace quarnel::frame::log {

struct BackupPattern {
  std::string dir;     // the log file's directory; "" for the working directory
  std::string prefix;  // such as "access.log-" (daily) or "access-" (size)
  std::string suffix;  // such as "" or ".gz" (daily), ".log" or ".log.gz" (size)
};

struct Backup {
  std::string path;     // the directory joined with the file's name
  std::string stamp;    // the date or moment part of the name
  uint64_t number = 0;  // 0 for the plain name
};

// The files of `pattern.dir` whose names start with the prefix and end with the suffix,
// ordered by stamp and then number, so the oldest come first. A ".gz" the suffix does not
// ask for is not part of the stamp: without compression the daily listing also takes the
// compressed backups. Fails with the operating system's error when the directory cannot be
// read.
Result<std::vector<Backup>> ListBackups(const BackupPattern& pattern);

// Splits the part of a backup's name between prefix and suffix into stamp and number.
Backup ParseBackupName(std::string path, std::string_view middle);

// `dir` and `name` joined with a slash; `name` alone when `dir` is empty.
std::string JoinPath(std::string_view dir, std::string_view name);

// The directory part of `path` ("" when it has none) and the rest.
std::pair<std::string, std::string> SplitPath(const std::string& path);

}  // namespace quarnel::frame::log
