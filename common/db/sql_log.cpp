#include "common/db/sql_log.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "frame/base/fd.h"
#include "frame/base/local_time.h"

namespace quarnel::db {

namespace {

constexpr std::string_view kReset = "\x1b[0m";
constexpr std::string_view kRed = "\x1b[31m";
constexpr std::string_view kGreen = "\x1b[32m";
constexpr std::string_view kYellow = "\x1b[33m";
constexpr std::string_view kMagenta = "\x1b[35m";
constexpr std::string_view kBlueBold = "\x1b[34;1m";
constexpr std::string_view kMagentaBold = "\x1b[35;1m";
constexpr std::string_view kRedBold = "\x1b[31;1m";

std::string Milliseconds(frame::Duration d) {
  return fmt::format("{:.3f}", static_cast<double>(d.count()) / 1e6);
}

}  // namespace

std::string FormatStatementMessage(const StatementRecord& r) {
  std::string ms = Milliseconds(r.elapsed);
  if (!r.error.empty()) {
    return fmt::format("{}{} {}{}\n{}{}[{}ms] {}[rows:{}]{} {}", kRedBold, r.location, kMagentaBold,
                       r.error, kReset, kYellow, ms, kBlueBold, r.rows, kReset, r.sql);
  }
  if (r.elapsed > kSlowThreshold) {
    return fmt::format("{}{} {}SLOW SQL >= 200ms\n{}{}[{}ms] {}[rows:{}]{} {}{}", kGreen,
                       r.location, kYellow, kReset, kRedBold, ms, kYellow, r.rows, kMagenta, r.sql,
                       kReset);
  }
  return fmt::format("{}{}\n{}{}[{}ms] {}[rows:{}]{} {}", kGreen, r.location, kReset, kYellow, ms,
                     kBlueBold, r.rows, kReset, r.sql);
}

std::string FormatOpenFailureMessage(std::string_view location, std::string_view error) {
  return fmt::format("{}{}\n{}{}[error] {}failed to initialize database, got error {}", kMagenta,
                     location, kReset, kRed, kReset, error);
}

void SqlLog::WriteLine(std::string_view message) {
  std::string line = "\r\n" + frame::DateTimeText(frame::Now()) + " ";
  line += message;
  if (line.back() != '\n') line += '\n';
  frame::MutexLock lock(mu_);
  // When standard output is gone the record cannot be written anywhere.
  (void)frame::WriteAll(fd_, line);
}

SqlLog& StandardSqlLog() {
  static SqlLog log(STDOUT_FILENO);
  return log;
}

}  // namespace quarnel::db
