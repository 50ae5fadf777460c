// How a service is described for registration: its full name, its implementation, its
// unary methods and its streams, each with the code that calls the implementation.
// Generated-style contracts (pb/quarnel_server.h, the health and reflection services)
// provide one of these; the server registers it with the transport and puts every call
// through its interceptor chains.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "frame/chain/handler.h"

namespace quarnel::frame::rpc {

struct MethodDesc {
  std::string name;  // "SearchTv"
  // A fresh, empty request message of the method's request type.
  std::function<MessagePtr()> new_request;
  // Calls the implementation `impl` (the descriptor's) with a decoded request.
  std::function<void(const void* impl, const ContextPtr& ctx, const RequestPtr& req,
                     UnaryDone done)>
      call;
};

struct StreamDesc {
  std::string name;
  bool client_streams = false;
  bool server_streams = false;
  std::function<void(const void* impl, const ServerStreamPtr& stream, StreamDone done)> call;
};

struct ServiceDesc {
  std::string service_name;  // "pb.QuarnelCenter"
  std::shared_ptr<const void> impl;
  std::vector<MethodDesc> methods;
  std::vector<StreamDesc> streams;
  std::string metadata;  // the proto file name, by which reflection finds the file
};

// Where services are registered (the server, during its registration step).
class ServiceRegistrar {
 public:
  virtual ~ServiceRegistrar() = default;
  virtual void RegisterService(ServiceDesc desc) = 0;
  // Descriptors of everything registered so far (reflection answers from these).
  virtual std::vector<std::string> ServiceNames() const = 0;
};

}  // namespace quarnel::frame::rpc
