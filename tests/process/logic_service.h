// The real quarnel binary over a scratch database of its own, as the request logic tests
// see it: calls through the generated stub, rows of the database, and the SQL log records
// the process wrote on its standard output.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "common/db/testing.h"
#include "model/testing.h"
#include "quarnel.grpc.pb.h"
#include "tests/process/scratch_service.h"

namespace quarnel::testing {

class QuarnelService {
 public:
  // A fresh database with the shipped schema on `server`, and the binary serving it with
  // `dsn_params` in its data source name.
  QuarnelService(const db::testing::TestServer& server, std::string dsn_params);

  bool ready() const { return service_.ready(); }
  std::string Stderr() { return service_.child().Stderr(); }
  const std::string& dbname() const { return service_.dbname(); }
  pid_t pid() { return service_.child().pid(); }

  // Calls with a 10-second deadline, so that a call that waits for the database shows as a
  // failure instead of a hang.
  grpc::Status SearchTv(const std::string& name, pb::SearchTvReplay* reply);
  grpc::Status UpdateTv(const pb::UpdateTvReq& req);
  grpc::Status Auth(const std::string& mac, bool* enable);

  // Runs `sql` in the database (several statements allowed); fails the test on error.
  void Run(const std::string& sql);
  // The first column of every row of `select`, in which "{db}" stands for the database
  // name.
  std::vector<std::string> Select(std::string select);

  // The SQL log records the process has written so far.
  std::vector<SqlRecord> SqlLog() { return ParseSqlRecords(service_.child().Stdout()); }

 private:
  const db::testing::TestServer& server_;
  ScratchService service_;
  std::unique_ptr<pb::QuarnelCenter::Stub> stub_;
};

// The ids of a reply's entries, in order.
std::vector<uint64_t> IdsOf(const pb::SearchTvReplay& reply);

}  // namespace quarnel::testing
