// How a service is described for registration: its full name, its unary methods and its
// streams, each with the handler that calls the implementation. Generated-style contracts
// (pb/quarnel_server.h, the health and reflection services) build one with a
// `ServiceBuilder` over their implementation's own type; the server registers it with the
// transport and puts every call through its interceptor chains.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "frame/chain/handler.h"

namespace quarnel::frame::chain {

struct MethodDesc {
  std::string name;  // "SearchTv"
  // A fresh, empty request message of the method's request type.
  std::function<MessagePtr()> new_request;
  // Calls the implementation (which the handler keeps alive) with a decoded request.
  UnaryHandler call;
};

struct StreamDesc {
  std::string name;
  bool client_streams = false;
  bool server_streams = false;
  // Serves one stream on the implementation (which the handler keeps alive).
  StreamHandler call;
};

struct ServiceDesc {
  std::string service_name;  // "pb.QuarnelCenter"
  std::vector<MethodDesc> methods;
  std::vector<StreamDesc> streams;
  std::string metadata;  // the proto file name, by which reflection finds the file
};

// Builds the descriptor of a service implemented by an `Impl` (which may be const). Each
// method's handler holds the implementation and calls it through the adapter it was given,
// so the call costs one indirect call and nothing is allocated per call.
//
// An adapter is anything `std::invoke` can call with the implementation and the call's
// arguments: a member function pointer whose signature matches, or a lambda that converts
// (the request's type, the way the implementation answers).
template <typename Impl>
class ServiceBuilder {
 public:
  ServiceBuilder(std::string service_name, std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {
    desc_.service_name = std::move(service_name);
  }

  // A unary method taking `Req`; `adapter(Impl&, const ContextPtr&, const RequestPtr&,
  // UnaryDone)` runs the call.
  template <typename Req, typename Adapter>
  requires std::is_invocable_v<const Adapter&, Impl&, const ContextPtr&, const RequestPtr&,
                               UnaryDone>
      ServiceBuilder& Unary(std::string name, Adapter adapter) {
    desc_.methods.push_back({std::move(name), [] { return MessagePtr(std::make_unique<Req>()); },
                             [impl = impl_, adapter = std::move(adapter)](
                                 const ContextPtr& ctx, const RequestPtr& req, UnaryDone done) {
                               std::invoke(adapter, *impl, ctx, req, std::move(done));
                             }});
    return *this;
  }

  // A stream; `adapter(Impl&, const ServerStreamPtr&, StreamDone)` serves it.
  template <typename Adapter>
  requires std::is_invocable_v<const Adapter&, Impl&, const ServerStreamPtr&, StreamDone>
      ServiceBuilder& Stream(std::string name, bool client_streams, bool server_streams,
                             Adapter adapter) {
    desc_.streams.push_back({std::move(name), client_streams, server_streams,
                             [impl = impl_, adapter = std::move(adapter)](
                                 const ServerStreamPtr& stream, StreamDone done) {
                               std::invoke(adapter, *impl, stream, std::move(done));
                             }});
    return *this;
  }

  // The finished descriptor (the builder is spent); `metadata` is the proto file name
  // reflection looks up.
  ServiceDesc Build(std::string metadata) {
    desc_.metadata = std::move(metadata);
    return std::move(desc_);
  }

 private:
  std::shared_ptr<Impl> impl_;
  ServiceDesc desc_;
};

// Where services are registered (the server, during its registration step).
class ServiceRegistrar {
 public:
  virtual ~ServiceRegistrar() = default;
  virtual void RegisterService(ServiceDesc desc) = 0;
  // Descriptors of everything registered so far (reflection answers from these).
  virtual std::vector<std::string> ServiceNames() const = 0;
};

}  // namespace quarnel::frame::chain
