/*
 * Runs the real server inside the test process and lets a test steer its handlers and watch its
 * chain. The text field of each request is a script: a ScriptedCenter method counts the call as
 * running, then Run answers, throws or hands the rest of the script to a timer. Recording links
 * write what passes them into a shared Trail, and LogCapture puts one sink under the whole log
 * facility. TestServer starts the server on its own thread, waits until it is ready and, on
 * ending, waits for handlers that outlived their calls.
 */
#include "tests/chain/chain_testing.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "frame/core/timer_queue.h"
#include "frame/log/log.h"
#include "frame/log/sink.h"
#include "frame/log/test_hooks.h"

namespace quarnel::testing {

using frame::ContextPtr;
using frame::Error;
namespace rpc = frame::rpc;
namespace chain = frame::chain;

frame::ServiceConf DefaultServiceConf() {
  frame::ServiceConf conf;
  conf.Name = "quarnel-test";
  conf.Mode = "test";
  return conf;
}

std::function<void(frame::rpc::RpcServer&)> UsingBreakers(
    std::shared_ptr<frame::interceptors::BreakerRegistry> breakers) {
  // The registry is copied into the hooks, not moved, so the test and the server share it and the
  // function can be applied to several servers.
  return [breakers = std::move(breakers)](frame::rpc::RpcServer& server) {
    server.SetChainHooks({.breakers = breakers});
  };
}

frame::RpcServerConf DefaultServerConf() {
  frame::RpcServerConf conf;
  conf.ListenOn = "127.0.0.1:0";
  conf.Health = true;
  conf.Middlewares = {
      .Trace = true, .Recover = true, .Stat = true, .Prometheus = true, .Breaker = true};
  conf.CpuThreshold = 900;
  conf.Timeout = 2000;
  return conf;
}

// --- ScriptedCenter ---

void ScriptedCenter::Started(const ContextPtr& ctx) {
  std::lock_guard lock(mu_);
  last_ctx_ = ctx;
  ++running_;
}

void ScriptedCenter::Answered() {
  std::lock_guard lock(mu_);
  --running_;
  // Notified with mu_ still held, so a waiter cannot return, and perhaps release this object,
  // before notify_all is done with cv_.
  cv_.notify_all();
}

ContextPtr ScriptedCenter::LastContext() const {
  std::lock_guard lock(mu_);
  return last_ctx_;
}

// Has no time limit: a script sleeping on a clock that stands still must be released by advancing
// that clock first.
void ScriptedCenter::WaitAllAnswered() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [this] { return running_ == 0; });
}

// Does not count the call itself, because a sleep re-enters it: "sleep:50:sleep:20:ok" passes
// through here three times but is one running call.
template <typename Reply>
void ScriptedCenter::Run(const ContextPtr& ctx, const std::string& script,
                         pb::Answer<Reply> answer) {
  auto reply = [this, answer](std::unique_ptr<Reply> r, Error err) {
    // The answer goes out before the count drops, so WaitAllAnswered returns only once the answer
    // callback has finished.
    answer(std::move(r), std::move(err));
    Answered();
  };
  if (script == "ok") return reply(std::make_unique<Reply>(), {});
  if (script == "canceled") return reply(nullptr, Error::Canceled());
  if (script == "deadline") return reply(nullptr, Error::DeadlineExceeded());
  if (script.starts_with("error:")) return reply(nullptr, Error::Plain(script.substr(6)));
  if (script.starts_with("status:")) {
    // In "status:5:no: tv" the search from 7 finds the colon at 8, giving code 5 and the message
    // "no: tv"; later colons stay in the message.
    size_t colon = script.find(':', 7);
    auto code = static_cast<frame::Code>(std::stoi(script.substr(7, colon - 7)));
    return reply(nullptr, Error::Status(code, script.substr(colon + 1)));
  }
  if (script.starts_with("panic:")) {
    // Counted down before the throw, as nothing after it runs; otherwise WaitAllAnswered would
    // wait forever.
    Answered();  // the adapter answers the panic
    throw std::runtime_error(script.substr(6));
  }
  if (script.starts_with("sleep:")) {
    size_t colon = script.find(':', 6);
    auto delay = std::chrono::milliseconds(std::stoi(script.substr(6, colon - 6)));
    std::string rest = script.substr(colon + 1);
    // The handler returns at once and holds no thread while it waits. `self` keeps the center
    // alive until the timer fires, which may be long after the call was answered by its timeout.
    frame::Timers().After(delay, [self = shared_from_this(), ctx, rest, answer] {
      self->Run<Reply>(ctx, rest, answer);
    });
    return;
  }
  reply(nullptr, Error::Plain("bad script: " + script));
}

void ScriptedCenter::SearchTv(const ContextPtr& ctx, const pb::SearchTvReq& req,
                              pb::Answer<pb::SearchTvReplay> answer) {
  Started(ctx);
  Run(ctx, req.tvname(), std::move(answer));
}

void ScriptedCenter::UpdateTv(const ContextPtr& ctx, const pb::UpdateTvReq& req,
                              pb::Answer<pb::UpdateTvReplay> answer) {
  Started(ctx);
  Run(ctx, req.name(), std::move(answer));
}

void ScriptedCenter::Auth(const ContextPtr& ctx, const pb::AuthReq& req,
                          pb::Answer<pb::AuthReplay> answer) {
  Started(ctx);
  Run(ctx, req.mac(), std::move(answer));
}

// --- Trail and recording links ---

void Trail::Add(std::string event) {
  std::lock_guard lock(mu_);
  events_.push_back(std::move(event));
}

std::vector<std::string> Trail::Events() const {
  std::lock_guard lock(mu_);
  return events_;
}

namespace {

// The panic kind is checked before the code, so a panic reads "panic boom" and not as a numbered
// status.
std::string Outcome(const Error& err) {
  if (err.ok()) return "ok";
  if (err.Is(Error::Kind::kPanic)) return "panic " + err.text();
  return std::to_string(static_cast<int>(err.code())) + " " + err.text();
}

}  // namespace

// Wraps `done` to see the way back as well, so link a around link b leaves "a in", "b in", "b
// out", "a out".
chain::UnaryInterceptor RecordingLink(std::shared_ptr<Trail> trail, std::string name) {
  return [trail, name](const ContextPtr& ctx, const chain::RequestPtr& req, const chain::UnaryInfo&,
                       const chain::UnaryHandler& next, chain::UnaryDone done) {
    trail->Add(name + " in" + (ctx->HasDeadline() ? " deadline" : ""));
    next(ctx, req, [trail, name, done = std::move(done)](chain::UnaryOutcome outcome) {
      // Recorded before `done` runs, because the outcome is moved away there and whoever it
      // reaches should already find the event.
      trail->Add(name + " out " + Outcome(outcome.error));
      done(std::move(outcome));
    });
  };
}

chain::StreamInterceptor RecordingStreamLink(std::shared_ptr<Trail> trail, std::string name) {
  return [trail, name](const chain::ServerStreamPtr& stream, const chain::StreamInfo& info,
                       const chain::StreamHandler& next, chain::StreamDone done) {
    trail->Add(name + " in " + info.full_method);
    next(stream, [trail, name, done = std::move(done)](Error err) {
      trail->Add(name + " out " + Outcome(err));
      done(std::move(err));
    });
  };
}

// --- LogCapture ---

class LogCapture::Sink : public frame::log::Sink {
 public:
  Error Write(std::string_view line) override {
    std::lock_guard lock(mu_);
    lines_.emplace_back(line);
    return {};
  }
  Error Close() override { return {}; }
  std::vector<std::string> Lines() const {
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

LogCapture::LogCapture() : sink_(std::make_shared<Sink>()) {
  // The facility must be reset first, or an earlier set-up in this process would turn the one
  // below into a no-op.
  frame::log::test_hooks::ResetFacility();
  // Set up once here, as the process would, so the server's own set-up (the facility acts
  // once per process) leaves the capturing sinks in place.
  frame::LogConf conf;
  conf.Level = "debug";
  conf.Stat = true;
  (void)frame::log::SetUp(conf);
  // One sink fills all five places, so lines of different levels end up in a single list in the
  // order written.
  frame::log::test_hooks::InstallSinks({sink_, sink_, sink_, sink_, sink_}, frame::Duration(0));
}

LogCapture::~LogCapture() { frame::log::test_hooks::ResetFacility(); }

std::vector<nlohmann::json> LogCapture::Lines() const {
  std::vector<nlohmann::json> parsed;
  // A line that is not valid JSON throws here and so fails the test.
  for (const auto& line : sink_->Lines()) parsed.push_back(nlohmann::json::parse(line));
  return parsed;
}

std::vector<nlohmann::json> LogCapture::Lines(const std::string& level) const {
  std::vector<nlohmann::json> picked;
  for (auto& line : Lines()) {
    if (line["level"] == level) picked.push_back(std::move(line));
  }
  return picked;
}

// --- TestServer ---

TestServer::TestServer(const frame::RpcServerConf& conf, rpc::RegisterFn reg,
                       std::function<void(rpc::RpcServer&)> customise,
                       const frame::ServiceConf& service) {
  // With a `reg` of the test's own, center_ receives no calls and waiting for it returns at once.
  if (!reg) {
    reg = [center = center_](chain::ServiceRegistrar& r) {
      r.RegisterService(pb::QuarnelCenterServiceDesc(center));
    };
  }
  auto made = rpc::RpcServer::New(conf, service.Name, std::move(reg));
  if (!made.ok()) throw std::runtime_error("server construction: " + made.error().text());
  server_ = std::move(made).value();
  if (Error err = facilities_.SetUp(service, *server_)) {
    throw std::runtime_error("facilities: " + err.text());
  }
  if (customise) customise(*server_);

  // The probe turns ready just before the server serves.
  auto start_failed = std::make_shared<std::atomic<bool>>(false);
  serving_ = std::thread([this, start_failed] {
    start_result_ = server_->Start();
    // Set whenever Start returns, so a failed start ends the wait below without using up the 10
    // seconds.
    start_failed->store(true);
  });
  auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!server_->Probe()->ready.load() && !start_failed->load() &&
         std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (!server_->Probe()->ready.load()) {
    server_->EndServing(Error::Plain("did not start"));
    // A throwing constructor runs no destructor, and destroying a joinable std::thread terminates
    // the process, so the thread is joined first; that also makes start_result_ ready to read.
    serving_.join();
    throw std::runtime_error("server did not start: " + start_result_.text());
  }
  // The configuration asks for port 0, so the real port is taken from the running server.
  channel_ = grpc::CreateChannel("127.0.0.1:" + std::to_string(server_->BoundPort()),
                                 grpc::InsecureChannelCredentials());
}

TestServer::~TestServer() { (void)EndServing(); }

Error TestServer::EndServing() {
  // A test may end serving itself before the destructor does; the flag prevents a second join,
  // which would throw.
  if (!ended_) {
    ended_ = true;
    server_->EndServing(Error::Plain("test over"));
    serving_.join();
    // A "sleep:1000:ok" call cut off at 100 ms still has its timer pending, so the center is
    // awaited before the members go away.
    center_->WaitAllAnswered();
  }
  return start_result_;
}

std::unique_ptr<pb::QuarnelCenter::Stub> TestServer::Stub() const {
  return pb::QuarnelCenter::NewStub(channel_);
}

grpc::Status SearchTv(pb::QuarnelCenter::Stub& stub, const std::string& script,
                      std::chrono::milliseconds deadline) {
  grpc::ClientContext ctx;
  if (deadline.count() > 0) ctx.set_deadline(std::chrono::system_clock::now() + deadline);
  pb::SearchTvReq req;
  req.set_tvname(script);
  pb::SearchTvReplay reply;
  return stub.SearchTv(&ctx, req, &reply);
}

}  // namespace quarnel::testing
