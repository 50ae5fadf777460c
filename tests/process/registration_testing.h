// The real binary registering in a real etcd: configurations with an Etcd section over a
// scratch database of the test server, and reading the entries back with etcdctl.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/db/testing.h"
#include "tests/support/etcd_server.h"
#include "tests/support/eventually.h"
#include "tests/support/process.h"

namespace quarnel::testing {

// The Etcd section of a configuration; empty fields are left out.
struct EtcdSection {
  std::string hosts;  // comma-separated
  std::string key;
  int64_t id = 0;
  std::string user, pass;
  std::string cert, cert_key, ca;
  bool insecure_skip_verify = false;
};

// A configuration for the binary: ListenOn 127.0.0.1:{port}, error-level console log, the
// Etcd section and the data source of `db` on `server`.
std::string RegistrationConfig(const db::testing::TestServer& server, const std::string& db,
                               const EtcdSection& etcd);

// A prefix no other test uses, under `base` (which ends with "/").
std::string UniqueEtcdPrefix(const std::string& base);

// How many times `needle` occurs in `text`.
size_t Occurrences(const std::string& text, const std::string& needle);

}  // namespace quarnel::testing
