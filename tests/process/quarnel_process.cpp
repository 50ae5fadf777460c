/*
 * Starts the server binary as a child on a port picked beforehand and waits in two stages, first
 * for its banner, then for a channel to connect. A failure at either stage only leaves ready_
 * false, so callers check ready() before making calls. CallRaw works on whatever channel it is
 * given: it sends bytes that are already serialized and turns gRPC's callback call into a blocking
 * one.
 */
#include "tests/process/quarnel_process.h"

#include <grpcpp/generic/generic_stub.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace quarnel::testing {

QuarnelProcess::QuarnelProcess(const TempDir& dir, std::string config_yaml, std::string binary)
    : port_(FreePort()) {
  // Each pass searches from the start; the digits put in cannot form a new placeholder, so the
  // loop ends.
  for (size_t at; (at = config_yaml.find("{port}")) != std::string::npos;) {
    config_yaml.replace(at, 6, std::to_string(port_));
  }
  std::string path = dir.Write("quarnel.yaml", config_yaml);
  if (binary.empty()) binary = BinaryPath("quarnel/quarnel");
  child_ = std::make_unique<ChildProcess>(std::vector<std::string>{binary, "-f", path}, dir.path());
  if (!child_->WaitForOutput("Starting rpc server at", std::chrono::seconds(30))) return;
  // Connects in short tries, so that a binary that ends after its banner (a failed bind)
  // is seen at once instead of after the whole wait.
  auto channel = Channel();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!ready_ && std::chrono::steady_clock::now() < deadline) {
    ready_ = channel->WaitForConnected(std::chrono::system_clock::now() +
                                       std::chrono::milliseconds(200));
    if (!ready_ && child_->Wait(std::chrono::milliseconds(0))) return;
  }
}

std::shared_ptr<grpc::Channel> QuarnelProcess::Channel() const {
  grpc::ChannelArguments args;
  // -1 lifts gRPC's size limits; by default a client refuses replies over 4 MB.
  args.SetMaxSendMessageSize(-1);
  args.SetMaxReceiveMessageSize(-1);
  return grpc::CreateCustomChannel(address(), grpc::InsecureChannelCredentials(), args);
}

grpc::Status CallRaw(const std::shared_ptr<grpc::Channel>& channel, const std::string& path,
                     const std::string& bytes, std::string* reply) {
  grpc::GenericStub stub(channel);
  grpc::ClientContext ctx;
  ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(10));
  grpc::Slice slice(bytes);
  grpc::ByteBuffer request(&slice, 1);
  grpc::ByteBuffer response;
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  grpc::Status status;
  stub.UnaryCall(&ctx, path, grpc::StubOptions(), &request, &response, [&](grpc::Status s) {
    std::lock_guard lock(mu);
    status = std::move(s);
    done = true;
    // Notified under the lock, so the waiter cannot return and destroy cv while this call still
    // uses it.
    cv.notify_one();
  });
  std::unique_lock lock(mu);
  // The predicate also covers a callback that ran before this wait began.
  cv.wait(lock, [&] { return done; });
  if (reply && status.ok()) {
    reply->clear();
    std::vector<grpc::Slice> slices;
    (void)response.Dump(&slices);
    for (auto& s : slices) reply->append(reinterpret_cast<const char*>(s.begin()), s.size());
  }
  return status;
}

}  // namespace quarnel::testing
