// The SQL log: one coloured record on standard output for every statement that a store
// operation executes, independent of the service's own log settings.
//
// Each record is "\r\n", the local date and time as YYYY/MM/DD HH:MM:SS, a space, the
// message and "\n". Records are formatted by the caller's thread and written with a single
// write(2) under the writer's lock, so they never interleave and never wait for each other's
// formatting.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "frame/base/mutex.h"
#include "frame/core/clock.h"

namespace quarnel::db {

// Statements that take longer than this are written in the slow form.
inline constexpr frame::Duration kSlowThreshold = std::chrono::milliseconds(200);

// What one finished statement contributes to its record.
struct StatementRecord {
  std::string_view location;  // "file:line" of the calling store operation; may be empty
  frame::Duration elapsed;
  int64_t rows;
  std::string_view sql;    // rendered for reading
  std::string_view error;  // empty when the statement succeeded
};

// The message of a statement record (without the line prefix): the error form, else the
// slow form, else the plain form.
std::string FormatStatementMessage(const StatementRecord& record);

// The message written when a handle cannot be opened.
std::string FormatOpenFailureMessage(std::string_view location, std::string_view error);

class SqlLog {
 public:
  // Writes to the file descriptor `fd`, which must outlive the writer.
  explicit SqlLog(int fd) : fd_(fd) {}
  SqlLog(const SqlLog&) = delete;
  SqlLog& operator=(const SqlLog&) = delete;

  void Statement(const StatementRecord& record);
  void OpenFailure(std::string_view location, std::string_view error) {
    WriteLine(FormatOpenFailureMessage(location, error));
  }

  // Adds the line prefix and suffix to `message` and writes the line.
  void WriteLine(std::string_view message);

 private:
  void Write(std::string_view line);

  const int fd_;
  frame::Mutex mu_;  // serializes the write(2) calls
};

// The one writer on standard output that every handle shares.
SqlLog& StandardSqlLog();

}  // namespace quarnel::db
