#include "common/db/sql_log.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <ctime>
#include <initializer_list>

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

// "1.235": the duration in milliseconds with three decimals, rounded to the microsecond.
void AppendMilliseconds(std::string& out, frame::Duration d) {
  // Durations come from the steady clock and are never negative; one that were reads as zero.
  int64_t us = d.count() < 0 ? 0 : (d.count() + 500) / 1000;
  char digits[24];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, us / 1000);
  out.append(digits, end);
  int frac = static_cast<int>(us % 1000);
  char three[3] = {static_cast<char>('0' + frac / 100), static_cast<char>('0' + frac / 10 % 10),
                   static_cast<char>('0' + frac % 10)};
  out += '.';
  out.append(three, 3);
}

void AppendRows(std::string& out, int64_t rows) {
  char digits[24];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, rows);
  out += "[rows:";
  out.append(digits, end);
  out += ']';
}

// Every statement writes a record, so its text is put together by appending the parts in
// place rather than through a format string.
void AppendStatementMessage(std::string& out, const StatementRecord& r) {
  auto add = [&out](std::initializer_list<std::string_view> parts) {
    for (std::string_view part : parts) out += part;
  };
  if (!r.error.empty()) {
    add({kRedBold, r.location, " ", kMagentaBold, r.error, "\n", kReset, kYellow, "["});
    AppendMilliseconds(out, r.elapsed);
    add({"ms] ", kBlueBold});
    AppendRows(out, r.rows);
    add({kReset, " ", r.sql});
  } else if (r.elapsed > kSlowThreshold) {
    add({kGreen, r.location, " ", kYellow, "SLOW SQL >= 200ms\n", kReset, kRedBold, "["});
    AppendMilliseconds(out, r.elapsed);
    add({"ms] ", kYellow});
    AppendRows(out, r.rows);
    add({kMagenta, " ", r.sql, kReset});
  } else {
    add({kGreen, r.location, "\n", kReset, kYellow, "["});
    AppendMilliseconds(out, r.elapsed);
    add({"ms] ", kBlueBold});
    AppendRows(out, r.rows);
    add({kReset, " ", r.sql});
  }
}

// The record's line: "\r\n", the date and time, a space, the message and a line break.
std::string LineStart(size_t message_size) {
  std::string line;
  line.reserve(message_size + 48);
  line += "\r\n";
  line += frame::DateTimeText(frame::Now());
  line += ' ';
  return line;
}

void EndLine(std::string& line) {
  if (line.back() != '\n') line += '\n';
}

}  // namespace

std::string FormatStatementMessage(const StatementRecord& r) {
  std::string out;
  AppendStatementMessage(out, r);
  return out;
}

void SqlLog::Statement(const StatementRecord& record) {
  std::string line =
      LineStart(record.location.size() + record.sql.size() + record.error.size() + 64);
  AppendStatementMessage(line, record);
  EndLine(line);
  Write(line);
}

std::string FormatOpenFailureMessage(std::string_view location, std::string_view error) {
  return fmt::format("{}{}\n{}{}[error] {}failed to initialize database, got error {}", kMagenta,
                     location, kReset, kRed, kReset, error);
}

void SqlLog::WriteLine(std::string_view message) {
  std::string line = LineStart(message.size());
  line += message;
  EndLine(line);
  Write(line);
}

void SqlLog::Write(std::string_view line) {
  frame::MutexLock lock(mu_);
  // When standard output is gone the record cannot be written anywhere.
  (void)frame::WriteAll(fd_, line);
}

SqlLog& StandardSqlLog() {
  static SqlLog log(STDOUT_FILENO);
  return log;
}

}  // namespace quarnel::db
