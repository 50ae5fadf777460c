// The throw-away MariaDB server of the test command, as tests see it.
//
// scripts/test.sh starts one server and exports QUARNEL_MYSQL_ADDR, QUARNEL_MYSQL_USER and
// QUARNEL_MYSQL_PASSWORD; tests that need it skip themselves when these are missing. Each
// test gets a database of its own, with the shipped schema loaded.
#pragma once

#include <optional>
#include <string>

namespace quarnel::testing {

struct MysqlEnv {
  std::string addr;  // 127.0.0.1:port
  std::string user;
  std::string password;

  // Reads the environment; nullopt when the test command did not start a server.
  static std::optional<MysqlEnv> FromEnvironment();

  // DSN of `database` with extra `params` ("parseTime=true&loc=Local").
  std::string Dsn(const std::string& database, const std::string& params = "") const;
  // Runs SQL text through the mariadb client against `database` ("" for none); returns
  // the client's tab-separated output (no column names), throws on failure.
  std::string Sql(const std::string& database, const std::string& sql) const;
  // Creates a fresh database with a unique name starting with `prefix` and loads the
  // shipped schema into it.
  std::string CreateDatabase(const std::string& prefix) const;
};

}  // namespace quarnel::testing
