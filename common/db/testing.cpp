/*
 * Gives database tests a live server and controlled state around it. Connection details come from
 * the environment, or from the output of a script that starts a private server, and end up in a
 * TestServer whose Run and Select each use a client connection of their own. DatabaseTest obtains
 * that server in SetUp, builds a scratch database on it and then opens handles through a DSN
 * naming that database. Undoing is tied to object lifetime: destructors drop the database, put
 * standard output back and stop the private server.
 */
#include "common/db/testing.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <mysql.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "common/db/client_library.h"
#include "common/db/mysql_error.h"

#ifndef QUARNEL_SOURCE_DIR
#error "QUARNEL_SOURCE_DIR must name the source tree"
#endif

namespace quarnel::db::testing {

// The address must be non-empty, while user and password only have to be set, so an account with
// an empty password works.
std::optional<TestServer> TestServer::FromEnvironment() {
  const char* addr = std::getenv("QUARNEL_MYSQL_ADDR");
  const char* user = std::getenv("QUARNEL_MYSQL_USER");
  const char* password = std::getenv("QUARNEL_MYSQL_PASSWORD");
  if (addr == nullptr || user == nullptr || password == nullptr || addr[0] == '\0') {
    // The test command promises a server: its absence is a failure there, not a skip.
    if (std::getenv("QUARNEL_REQUIRE_TESTENV") != nullptr) {
      ADD_FAILURE() << "QUARNEL_REQUIRE_TESTENV is set but QUARNEL_MYSQL_* are not";
    }
    return std::nullopt;
  }
  return TestServer{addr, user, password};
}

std::string TestServer::Dsn(std::string_view dbname, std::string_view params) const {
  std::string dsn = fmt::format("{}:{}@tcp({})/{}", user, password, addr, dbname);
  if (!params.empty()) dsn += fmt::format("?{}", params);
  return dsn;
}

frame::Error TestServer::Run(std::string_view sql, std::string_view dbname) const {
  EnsureClientThread();
  MYSQL* m = mysql_init(nullptr);
  std::string host = addr.substr(0, addr.rfind(':'));
  unsigned port = static_cast<unsigned>(std::stoul(addr.substr(addr.rfind(':') + 1)));
  std::string db(dbname);
  frame::Error err;
  // CLIENT_MULTI_STATEMENTS lets one text hold several statements, as the DROP and CREATE pair
  // sent by ScratchDatabase does.
  if (mysql_real_connect(m, host.c_str(), user.c_str(), password.c_str(),
                         db.empty() ? nullptr : db.c_str(), port, nullptr,
                         CLIENT_MULTI_STATEMENTS) == nullptr ||
      mysql_real_query(m, sql.data(), sql.size()) != 0) {
    err = ConnectionError(m);
  } else {
    int status = 0;
    // Each result has to be taken and freed before the next can be asked for. mysql_next_result
    // gives 0 for another result, -1 at the end and a positive number when a later statement
    // failed, which is noticed only here.
    do {
      if (MYSQL_RES* res = mysql_store_result(m)) mysql_free_result(res);
      status = mysql_next_result(m);
    } while (status == 0);
    if (status > 0) err = ConnectionError(m);
  }
  mysql_close(m);
  return err;
}

// Connects without a default database and without multi-statement support, so `sql` must be one
// statement that qualifies its tables. An SQL NULL is appended as an empty string.
frame::Error TestServer::Select(std::string_view sql, std::vector<std::string>& out) const {
  EnsureClientThread();
  MYSQL* m = mysql_init(nullptr);
  std::string host = addr.substr(0, addr.rfind(':'));
  unsigned port = static_cast<unsigned>(std::stoul(addr.substr(addr.rfind(':') + 1)));
  frame::Error err;
  if (mysql_real_connect(m, host.c_str(), user.c_str(), password.c_str(), nullptr, port, nullptr,
                         0) == nullptr ||
      mysql_real_query(m, sql.data(), sql.size()) != 0) {
    err = ConnectionError(m);
  } else if (MYSQL_RES* res = mysql_store_result(m)) {
    while (MYSQL_ROW row = mysql_fetch_row(res)) out.emplace_back(row[0] ? row[0] : "");
    mysql_free_result(res);
  }
  mysql_close(m);
  return err;
}

// Keeps a reference to `server`, which must outlive this object. DatabaseTest ensures that by
// declaring server_ before db_.
ScratchDatabase::ScratchDatabase(const TestServer& server) : server_(server) {
  static std::atomic<int> counter{0};
  // The process id separates test processes running at once and the counter separates databases
  // within one, as in quarnel_test_4711_0. An earlier process may have had the same id, hence the
  // DROP before the CREATE.
  name_ = fmt::format("quarnel_test_{}_{}", getpid(), counter++);
  std::string schema = ReadFile(std::string(QUARNEL_SOURCE_DIR) + "/etc/schema.sql");
  frame::Error err =
      server_.Run(fmt::format("DROP DATABASE IF EXISTS `{0}`; CREATE DATABASE `{0}`", name_));
  if (!err) err = server_.Run(schema, name_);
  if (err) {
    std::fprintf(stderr, "cannot prepare database %s: %s\n", name_.c_str(), err.text().c_str());
    // Ends the whole test program, so no test runs against a missing or half-loaded schema.
    std::abort();
  }
}

ScratchDatabase::~ScratchDatabase() {
  (void)server_.Run(fmt::format("DROP DATABASE IF EXISTS `{}`", name_));  // best effort
}

StdoutCapture::StdoutCapture() : dir_("quarnel-stdout"), path_(dir_.path() + "/stdout") {
  // Text still buffered belongs to the original output; without this flush it would land in the
  // capture file.
  std::fflush(stdout);
  int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), path_);
  saved_fd_ = dup(STDOUT_FILENO);
  if (saved_fd_ < 0 || dup2(fd, STDOUT_FILENO) < 0) {
    // close() may overwrite errno, so it is kept for the exception.
    const int err = errno;
    close(fd);
    throw std::system_error(err, std::generic_category(), "redirecting standard output");
  }
  // Descriptor 1 now refers to the file by itself, so the extra descriptor can go.
  close(fd);
}

StdoutCapture::~StdoutCapture() {
  // Flushing before the switch sends pending text to the capture file instead of the restored
  // output. The folder is removed only after this body, when dir_ is destroyed.
  std::fflush(stdout);
  dup2(saved_fd_, STDOUT_FILENO);
  close(saved_fd_);
}

std::string StdoutCapture::Text() const {
  std::fflush(stdout);
  return ReadFile(path_);
}

OwnServer::OwnServer() {
  char dir[] = "/tmp/quarnel_mariadb_XXXXXX";
  if (mkdtemp(dir) == nullptr) return;
  // Set before the script runs, so the destructor removes the folder even when the start fails. If
  // mkdtemp failed, dir_ stays empty and the destructor does nothing.
  dir_ = dir;
  std::string out = Script("start");
  TestServer s;
  std::istringstream lines(out);
  // Picks the KEY=value lines out of the script's output and passes over the rest. A failed script
  // yields no text, so the address stays empty and server_ is left unset.
  for (std::string line; std::getline(lines, line);) {
    auto value = [&](std::string_view key) { return line.substr(key.size()); };
    if (line.rfind("QUARNEL_MYSQL_ADDR=", 0) == 0) s.addr = value("QUARNEL_MYSQL_ADDR=");
    if (line.rfind("QUARNEL_MYSQL_USER=", 0) == 0) s.user = value("QUARNEL_MYSQL_USER=");
    if (line.rfind("QUARNEL_MYSQL_PASSWORD=", 0) == 0) {
      s.password = value("QUARNEL_MYSQL_PASSWORD=");
    }
  }
  if (!s.addr.empty()) server_ = s;
}

OwnServer::~OwnServer() {
  if (dir_.empty()) return;
  Script("stop");
  std::filesystem::remove_all(dir_);
}

void OwnServer::Stop() { Script("stop"); }

// The output is not parsed again: server_ keeps the address and account read at the first start.
void OwnServer::Restart() { Script("restart"); }

int OwnServer::Pid() const {
  if (dir_.empty()) return -1;
  std::string text = ReadFile(dir_ + "/server.pid");
  return text.empty() ? -1 : std::atoi(text.c_str());
}

std::string OwnServer::Script(const char* command) {
  // Output goes through a file: the server the script starts in the background must not
  // hold a pipe of ours open.
  std::string out_path = dir_ + "/script.out";
  std::string cmd =
      fmt::format("bash '{}/scripts/testenv/mariadb.sh' {} '{}' >'{}' 2>&1 </dev/null",
                  QUARNEL_SOURCE_DIR, command, dir_, out_path);
  // Blocks until the script exits. A non-zero status discards the output, which callers see as an
  // empty text.
  if (std::system(cmd.c_str()) != 0) return {};
  return ReadFile(out_path);
}

// Only connections listed at the start are killed, but the wait counts all of them, so one opened
// meanwhile can make this time out. 100 rounds of 50 ms give the server about 5 s.
frame::Error KillConnections(const TestServer& server, std::string_view dbname) {
  std::string others = fmt::format(
      "FROM information_schema.PROCESSLIST WHERE db = '{}' AND id <> CONNECTION_ID()", dbname);
  std::vector<std::string> ids;
  if (frame::Error err = server.Select("SELECT id " + others, ids)) return err;
  // A connection may have ended by itself meanwhile: the wait below is what counts.
  for (const std::string& id : ids) (void)server.Run("KILL CONNECTION " + id);
  for (int i = 0; i < 100; ++i) {
    std::vector<std::string> left;
    if (frame::Error err = server.Select("SELECT COUNT(*) " + others, left)) return err;
    if (!left.empty() && left[0] == "0") return {};
    usleep(50'000);
  }
  return frame::Error::Plain("connections did not go away");
}

SqlLog& QuietSqlLog() {
  // Created on first use and shared for the rest of the process, so handles can hold the pointer
  // OpenHandle passes them.
  static SqlLog log(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  return log;
}

void DatabaseTest::SetUp() {
  server_ = TestServer::FromEnvironment();
  // The skip leaves SetUp at once with db_ empty, and the test body does not run. A failure
  // recorded by FromEnvironment still makes the test count as failed.
  if (!server_) GTEST_SKIP() << "no test server: QUARNEL_MYSQL_ADDR is not set";
  db_.emplace(*server_);
}

std::shared_ptr<Handle> DatabaseTest::OpenHandle(std::string_view params, OpenOptions options) {
  if (options.log == nullptr) options.log = &QuietSqlLog();
  frame::Result<std::shared_ptr<Handle>> h = Open(server_->Dsn(db_->name(), params), options);
  // A non-fatal check: the test continues and receives a null handle.
  EXPECT_TRUE(h.ok()) << h.error().text();
  return h.ok() ? *h : nullptr;
}

void DatabaseTest::Run(std::string_view sql) {
  frame::Error err = server_->Run(sql, db_->name());
  // A fatal failure returns from this helper only; the calling test goes on unless it checks for
  // one.
  ASSERT_TRUE(err.ok()) << err.text();
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  // A missing file and an empty one both give an empty string, which Pid turns into -1.
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace quarnel::db::testing
