// The real quarnel binary over a scratch database of its own: the one way tests start the
// service against the test database server.
#pragma once

#include <memory>
#include <string>

#include "common/db/testing.h"
#include "tests/process/quarnel_process.h"

namespace quarnel::testing {

class ScratchService {
 public:
  // A fresh database with the shipped schema on `server`, a folder of its own, and the
  // binary started there with `settings` (top-level YAML lines ending in a line break;
  // "{port}" stands for a free port) followed by the DB section, whose data source is the
  // scratch database with `dsn_params`, and "HealthyFilter: []". Waits as QuarnelProcess
  // does; ready() tells whether the binary serves.
  ScratchService(const db::testing::TestServer& server, const std::string& settings,
                 const std::string& dsn_params = "parseTime=true");
  ScratchService(const ScratchService&) = delete;
  ScratchService& operator=(const ScratchService&) = delete;

  bool ready() const { return process_->ready(); }
  QuarnelProcess& process() { return *process_; }
  ChildProcess& child() { return process_->child(); }
  const TempDir& dir() const { return dir_; }
  const std::string& dbname() const { return db_.name(); }
  // `table` of the scratch database, quoted for a statement run outside it.
  std::string Table(const std::string& table) const;

 private:
  db::testing::ScratchDatabase db_;
  TempDir dir_;
  std::unique_ptr<QuarnelProcess> process_;  // declared last: stopped before the rest goes
};

}  // namespace quarnel::testing
