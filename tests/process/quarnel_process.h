// The real quarnel binary, started on a free loopback port with a config of the test's.
#pragma once

#include <grpcpp/grpcpp.h>

#include <memory>
#include <string>

#include "tests/support/process.h"

namespace quarnel::testing {

class QuarnelProcess {
 public:
  // Writes `config_yaml` (with "{port}" replaced by a free port) and starts the binary in
  // `dir` (the build's, unless `binary` names another); waits for the banner and for the
  // port to accept calls.
  QuarnelProcess(const TempDir& dir, std::string config_yaml, std::string binary = "");

  ChildProcess& child() { return *child_; }
  int port() const { return port_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  std::shared_ptr<grpc::Channel> Channel() const;
  bool ready() const { return ready_; }

 private:
  int port_;
  std::unique_ptr<ChildProcess> child_;
  bool ready_ = false;
};

// Sends `bytes` as the request of a unary call to `path` over `channel` (10-second
// deadline); the status, and the reply's bytes in `reply` when given and the call succeeded.
grpc::Status CallRaw(const std::shared_ptr<grpc::Channel>& channel, const std::string& path,
                     const std::string& bytes, std::string* reply = nullptr);

}  // namespace quarnel::testing
