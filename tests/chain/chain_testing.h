// In-process servers for the chain, health and reflection tests: the real RpcServer on
// 127.0.0.1 with a port of its choosing, a scripted pb.QuarnelCenter, recording links for
// the free places of the chains, and the log lines captured as parsed JSON.
#pragma once

#include <grpcpp/grpcpp.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "frame/interceptors/breaker.h"
#include "frame/rpcserver/server.h"
#include "frame/service/facilities.h"
#include "pb/quarnel_server.h"
#include "quarnel.grpc.pb.h"

namespace quarnel::testing {

// The server settings as an empty configuration's defaults give them, on 127.0.0.1:0:
// health on, every Middlewares switch on, CpuThreshold 900, Timeout 2000 ms.
frame::RpcServerConf DefaultServerConf();
// The service-level keys of the tests' servers: Name "quarnel-test", Mode "test", nothing
// else (no agents, the log as LogCapture or the test left it).
frame::ServiceConf DefaultServiceConf();

// A pb.QuarnelCenter whose three methods act by a script in the request's text field
// (SearchTv: TvName, UpdateTv: Name, Auth: Mac):
//   "ok"              a reply
//   "error:T"         a plain error with text T
//   "status:C:M"      a status with code C and message M
//   "canceled"        the context's errors, as a handler that gave up on its context
//   "deadline"        returns them
//   "panic:T"         throws std::runtime_error(T)
//   "sleep:MS:S"      waits MS milliseconds off the transport's threads, then runs script S
// It records the context of the last call and counts answers.
class ScriptedCenter : public pb::UnimplementedQuarnelCenterServer,
                       public std::enable_shared_from_this<ScriptedCenter> {
 public:
  void SearchTv(const frame::ContextPtr& ctx, const pb::SearchTvReq& req,
                pb::Answer<pb::SearchTvReplay> answer) override;
  void UpdateTv(const frame::ContextPtr& ctx, const pb::UpdateTvReq& req,
                pb::Answer<pb::UpdateTvReplay> answer) override;
  void Auth(const frame::ContextPtr& ctx, const pb::AuthReq& req,
            pb::Answer<pb::AuthReplay> answer) override;

  frame::ContextPtr LastContext() const;
  // Blocks until every started call has answered (late answers included).
  void WaitAllAnswered();

 private:
  template <typename Reply>
  void Run(const frame::ContextPtr& ctx, const std::string& script, pb::Answer<Reply> answer);
  void Started(const frame::ContextPtr& ctx);
  void Answered();

  mutable std::mutex mu_;
  std::condition_variable cv_;
  frame::ContextPtr last_ctx_;  // guarded by mu_
  int running_ = 0;             // guarded by mu_
};

// What the links of a chain saw, in order.
class Trail {
 public:
  void Add(std::string event);
  std::vector<std::string> Events() const;

 private:
  mutable std::mutex mu_;
  std::vector<std::string> events_;
};

// Makes the server's breaker links use `breakers` (a TestServer's `customise`).
std::function<void(frame::rpc::RpcServer&)> UsingBreakers(
    std::shared_ptr<frame::interceptors::BreakerRegistry> breakers);

// Writes "<name> in" when a call enters (with " deadline" when its context has one) and
// "<name> out <outcome>" when it leaves, where the outcome is "ok", "panic <value>" or
// "<code> <message>".
frame::chain::UnaryInterceptor RecordingLink(std::shared_ptr<Trail> trail, std::string name);
frame::chain::StreamInterceptor RecordingStreamLink(std::shared_ptr<Trail> trail, std::string name);

// Captures every log line of the process from construction on, as parsed JSON objects.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  std::vector<nlohmann::json> Lines() const;
  // The lines of `level` ("info", "slow", "error", "stat").
  std::vector<nlohmann::json> Lines(const std::string& level) const;

  class Sink;

 private:
  std::shared_ptr<Sink> sink_;
};

// The server under test, serving on its own thread from construction until destruction,
// with facilities of its own set up from `service` as the binary sets them up.
class TestServer {
 public:
  // Registers a ScriptedCenter unless `reg` is given; `customise` runs after construction,
  // before Start (to set chain hooks or add links).
  explicit TestServer(const frame::RpcServerConf& conf, frame::rpc::RegisterFn reg = nullptr,
                      std::function<void(frame::rpc::RpcServer&)> customise = nullptr,
                      const frame::ServiceConf& service = DefaultServiceConf());
  ~TestServer();

  frame::rpc::RpcServer& server() { return *server_; }
  frame::service::Facilities& facilities() { return facilities_; }
  ScriptedCenter& center() { return *center_; }
  std::shared_ptr<grpc::Channel> Channel() const { return channel_; }
  std::unique_ptr<pb::QuarnelCenter::Stub> Stub() const;
  // Ends serving and waits for Start to return; its error.
  frame::Error EndServing();

 private:
  std::shared_ptr<ScriptedCenter> center_ = std::make_shared<ScriptedCenter>();
  frame::service::Facilities facilities_;
  std::unique_ptr<frame::rpc::RpcServer> server_;
  std::thread serving_;
  frame::Error start_result_;
  bool ended_ = false;
  std::shared_ptr<grpc::Channel> channel_;
};

// Calls SearchTv with `script` as TvName; `deadline` 0 sets none.
grpc::Status SearchTv(pb::QuarnelCenter::Stub& stub, const std::string& script,
                      std::chrono::milliseconds deadline = std::chrono::milliseconds(0));

}  // namespace quarnel::testing
