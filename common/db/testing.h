// Test support for the database layer: the throw-away MariaDB named by the environment of
// the test command, scratch databases loaded with the shipped schema, and a capture of
// standard output for SQL log records.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/db/mysql.h"
#include "frame/base/temp_dir.h"
#include "frame/core/error.h"

namespace quarnel::db::testing {

// The server from QUARNEL_MYSQL_ADDR / _USER / _PASSWORD, when they are set.
struct TestServer {
  std::string addr;  // host:port
  std::string user;
  std::string password;

  static std::optional<TestServer> FromEnvironment();
  // user:password@tcp(addr)/dbname?params
  std::string Dsn(std::string_view dbname, std::string_view params = "") const;
  // Runs `sql` (several statements allowed) over a connection of its own.
  frame::Error Run(std::string_view sql, std::string_view dbname = "") const;
  // The first column of every row of `sql`, appended to `out`.
  frame::Error Select(std::string_view sql, std::vector<std::string>& out) const;
};

// A MariaDB of the test's own, started through scripts/testenv/mariadb.sh in a temporary
// folder, so a test can stop and restart it. Stopped and removed at the end.
class OwnServer {
 public:
  OwnServer();
  ~OwnServer();
  OwnServer(const OwnServer&) = delete;
  OwnServer& operator=(const OwnServer&) = delete;

  // Empty when the server could not be started.
  const std::optional<TestServer>& server() const { return server_; }
  void Stop();
  void Restart();
  // The server process's PID (to freeze it with SIGSTOP), or -1 when it does not run.
  int Pid() const;

 private:
  std::string Script(const char* command);

  std::string dir_;
  std::optional<TestServer> server_;
};

// Ends every connection of the server that uses database `dbname`, except the caller's own,
// and waits until the server has let them go.
frame::Error KillConnections(const TestServer& server, std::string_view dbname);

// A database with a unique name holding the tables of etc/schema.sql; dropped at the end.
class ScratchDatabase {
 public:
  explicit ScratchDatabase(const TestServer& server);
  ~ScratchDatabase();
  ScratchDatabase(const ScratchDatabase&) = delete;
  ScratchDatabase& operator=(const ScratchDatabase&) = delete;

  const std::string& name() const { return name_; }

 private:
  const TestServer& server_;
  std::string name_;
};

// Redirects standard output into a temporary file while alive.
class StdoutCapture {
 public:
  StdoutCapture();
  ~StdoutCapture();
  StdoutCapture(const StdoutCapture&) = delete;
  StdoutCapture& operator=(const StdoutCapture&) = delete;

  // Everything written since the capture began.
  std::string Text() const;

 private:
  frame::TempDir dir_;
  std::string path_;  // the file in dir_ that standard output goes to
  int saved_fd_;
};

// The text of a file, empty when it cannot be read.
std::string ReadFile(const std::string& path);

// A scratch database on the test server for each test; skipped without a server. Handles
// opened here write their SQL log to /dev/null unless a test passes its own writer.
class DatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override;
  // Opens a handle on the scratch database; fails the test when it cannot.
  std::shared_ptr<Handle> OpenHandle(std::string_view params = "", OpenOptions options = {});
  // Runs `sql` in the scratch database outside any handle.
  void Run(std::string_view sql);

  std::optional<TestServer> server_;
  std::optional<ScratchDatabase> db_;
};

// An SQL log writer that discards its records.
SqlLog& QuietSqlLog();

}  // namespace quarnel::db::testing
