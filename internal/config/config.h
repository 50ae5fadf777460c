// The whole configuration of the process, loaded once at start and read-only afterwards.
//
// Its top-level keys other than DB and HealthyFilter are the service-level keys, from which
// the process's facilities are set up, and the RPC server's settings.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "frame/conf/schema.h"
#include "frame/conf/settings.h"
#include "frame/core/result.h"

namespace quarnel::config {

struct DbConf {
  std::string DataSource;  // MySQL data source name of both store handles
  // Idle connections each store handle's pool keeps (2 when absent; 0 or less keeps none).
  // More suit many concurrent calls: past it, a statement opens and closes a connection.
  int64_t MaxIdleConns = 2;

  friend bool operator==(const DbConf&, const DbConf&) = default;
};

struct Config {
  frame::ServiceConf Service;   // embedded: its keys sit at the top level
  frame::RpcServerConf Server;  // embedded too
  DbConf DB;
  std::vector<std::string> HealthyFilter;  // required, read by nothing

  friend bool operator==(const Config&, const Config&) = default;
};

// The description of Config: the service-level keys, the server's settings, then DB
// (required), then HealthyFilter (required; an empty list is enough).
const frame::conf::Schema<Config>& ConfigSchema();

// Config loaded from the file at `path` (YAML, JSON or TOML by extension), or the loader's
// message; the caller reports it.
frame::Result<Config> Load(const std::string& path);

}  // namespace quarnel::config
