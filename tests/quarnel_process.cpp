/*
 * Starts the quarnel binary from a config written into the caller's folder, and opens channels to
 * the port it picked.
 */
#include "tests/quarnel_process.h"

#include <thread>

namespace quarnel::testing {

QuarnelProcess::QuarnelProcess(const TempDir& dir, std::string config_yaml) : port_(FreePort()) {
  for (size_t at; (at = config_yaml.find("{port}")) != std::string::npos;) {
    config_yaml.replace(at, 6, std::to_string(port_));
  }
  std::string path = dir.Write("quarnel.yaml", config_yaml);
  child_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{BinaryPath("quarnel/quarnel"), "-f", path}, dir.path());
  // Without this line within 30 s the constructor returns early, so callers check ready() before
  // they make calls.
  if (!child_->WaitForOutput("Starting rpc server at", std::chrono::seconds(30))) return;
  auto channel = Channel();
  ready_ = channel->WaitForConnected(std::chrono::system_clock::now() + std::chrono::seconds(20));
}

std::shared_ptr<grpc::Channel> QuarnelProcess::Channel() const {
  grpc::ChannelArguments args;
  // -1 lifts the client's own size limits, so an oversized message is judged by the server.
  args.SetMaxSendMessageSize(-1);
  args.SetMaxReceiveMessageSize(-1);
  return grpc::CreateCustomChannel(address(), grpc::InsecureChannelCredentials(), args);
}

}  // namespace quarnel::testing
