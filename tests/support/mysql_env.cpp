/*
 * Gives tests databases of their own on a MySQL server named by the environment. CreateDatabase
 * builds each one through Sql, which feeds statements to the mariadb client as a child process.
 */
#include "tests/support/mysql_env.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "tests/support/process.h"

namespace quarnel::testing {

std::optional<MysqlEnv> MysqlEnv::FromEnvironment() {
  const char* addr = std::getenv("QUARNEL_MYSQL_ADDR");
  const char* user = std::getenv("QUARNEL_MYSQL_USER");
  const char* pass = std::getenv("QUARNEL_MYSQL_PASSWORD");
  // Only unset variables count as missing; an empty password is accepted.
  if (!addr || !user || !pass) return std::nullopt;
  return MysqlEnv{addr, user, pass};
}

std::string MysqlEnv::Dsn(const std::string& database, const std::string& params) const {
  std::string dsn = user + ":" + password + "@tcp(" + addr + ")/" + database;
  if (!params.empty()) dsn += "?" + params;
  return dsn;
}

std::string MysqlEnv::Sql(const std::string& database, const std::string& sql) const {
  TempDir dir;
  std::string input = dir.Write("in.sql", sql);
  std::string host = addr.substr(0, addr.rfind(':'));
  std::string port = addr.substr(addr.rfind(':') + 1);
  std::vector<std::string> argv = {"/usr/bin/mariadb", "--no-defaults", "-h", host, "-P", port,
                                   "-u", user, "-N", "-B"};
  if (!database.empty()) argv.push_back(database);
  // The password travels in the environment, not on the command line.
  std::string script = "exec \"$@\" < '" + input + "'";
  // The second "sh" becomes $0 and the client's arguments become "$@", so they need no shell
  // quoting.
  std::vector<std::string> sh = {"/bin/sh", "-c", script, "sh"};
  sh.insert(sh.end(), argv.begin(), argv.end());
  ChildProcess child(sh, ".", {"MYSQL_PWD=" + password});
  auto status = child.Wait(std::chrono::seconds(60));
  // A client without an exit status after 60 s throws like a failed one.
  if (!status || *status != 0) {
    throw std::runtime_error("mariadb client failed: " + child.Stderr());
  }
  return child.Stdout();
}

std::string MysqlEnv::CreateDatabase(const std::string& prefix) const {
  static std::atomic<int> counter{0};
  // The PID separates test processes and the counter separates calls within one, as in "t_4242_0".
  std::string name = prefix + "_" + std::to_string(getpid()) + "_" + std::to_string(counter++);
  const char* schema = std::getenv("QUARNEL_SCHEMA");
  std::string schema_sql = ReadFile(schema ? schema : QUARNEL_SOURCE_DIR "/etc/schema.sql");
  // Runs without a database, since the new one does not exist yet; the drop clears a leftover from
  // a reused PID.
  Sql("", "DROP DATABASE IF EXISTS `" + name + "`; CREATE DATABASE `" + name + "`;");
  Sql(name, schema_sql);
  return name;
}

}  // namespace quarnel::testing
