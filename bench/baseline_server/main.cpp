// baseline_server: pb.QuarnelCenter with nothing behind it. Each method answers an empty
// reply with status 0 at once, inside the runtime's own handler: no interceptors, no logging,
// no database. What it serves per second on one core is the gRPC runtime's own limit on this
// machine, the ceiling against which the real server's frame cost is measured.
//
//   baseline_server --listen 127.0.0.1:9090
#include <absl/synchronization/mutex.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>
#include <grpcpp/support/server_callback.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/loadgen/options_reader.h"
#include "quarnel.grpc.pb.h"

namespace {

class EmptyReplies final : public pb::QuarnelCenter::CallbackService {
  grpc::ServerUnaryReactor* SearchTv(grpc::CallbackServerContext* ctx, const pb::SearchTvReq*,
                                     pb::SearchTvReplay*) override {
    return Done(ctx);
  }
  grpc::ServerUnaryReactor* UpdateTv(grpc::CallbackServerContext* ctx, const pb::UpdateTvReq*,
                                     pb::UpdateTvReplay*) override {
    return Done(ctx);
  }
  grpc::ServerUnaryReactor* Auth(grpc::CallbackServerContext* ctx, const pb::AuthReq*,
                                 pb::AuthReplay*) override {
    return Done(ctx);
  }

  static grpc::ServerUnaryReactor* Done(grpc::CallbackServerContext* ctx) {
    auto* reactor = ctx->DefaultReactor();
    reactor->Finish(grpc::Status::OK);
    return reactor;
  }
};

[[noreturn]] void UsageError(const std::string& message) {
  std::fprintf(stderr, "baseline_server: %s\nusage: baseline_server --listen HOST:PORT\n",
               message.c_str());
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  std::string listen;
  quarnel::bench::OptionsReader r(argc, argv);
  while (r.Next()) {
    if (r.Is("--listen")) {
      listen = r.Text();
    } else {
      UsageError("unknown argument " + r.word());
    }
    if (!r.error().empty()) UsageError(r.error());
  }
  if (listen.empty()) UsageError("--listen is required");

  // The runtime setting the real server makes too (lock-order checking off), so that both
  // run on the same runtime and the comparison shows the frame's cost alone.
  absl::SetMutexDeadlockDetectionMode(absl::OnDeadlockCycle::kIgnore);

  EmptyReplies service;
  grpc::ServerBuilder builder;
  // A second server on a busy port must fail, not share it.
  builder.AddChannelArgument(GRPC_ARG_ALLOW_REUSEPORT, 0);
  builder.AddListeningPort(listen, grpc::InsecureServerCredentials());
  builder.RegisterService(&service);
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  if (!server) {
    std::fprintf(stderr, "baseline_server: cannot listen on %s\n", listen.c_str());
    return 1;
  }
  std::printf("baseline_server listening on %s\n", listen.c_str());
  std::fflush(stdout);
  server->Wait();
}
