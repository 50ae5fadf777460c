// Binds a described service to the gRPC transport.
//
// Every method is registered raw, so the transport hands over bytes and the frame decodes
// the request, runs the method's chain and encodes the answer itself; nothing of a
// registered service is left to the transport's own replies.
#pragma once

#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/impl/service_type.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "frame/chain/handler.h"
#include "frame/chain/service_desc.h"

namespace quarnel::frame::rpc {

// One entry point per method: the chained handler and what decoding needs.
struct BoundUnary {
  std::string full_method;
  std::function<chain::MessagePtr()> new_request;
  chain::UnaryHandler chain;
};

struct BoundStream {
  std::string full_method;
  bool client_streams = false;
  bool server_streams = false;
  chain::StreamHandler chain;
};

class TransportService : public grpc::Service {
 public:
  TransportService(std::vector<BoundUnary> unary, std::vector<BoundStream> streams);

 private:
  std::vector<std::unique_ptr<BoundUnary>> unary_;
  std::vector<std::unique_ptr<BoundStream>> streams_;
};

// Answers every call that no registered service takes, with the texts peers expect:
// 12 "unknown service %v", 12 "unknown method %v for service %v",
// 12 "malformed method name: %q".
class UnknownCallService : public grpc::CallbackGenericService {
 public:
  explicit UnknownCallService(std::set<std::string> known_services)
      : known_(std::move(known_services)) {}
  grpc::ServerGenericBidiReactor* CreateReactor(grpc::GenericCallbackServerContext* ctx) override;

 private:
  std::set<std::string> known_;
};

}  // namespace quarnel::frame::rpc
