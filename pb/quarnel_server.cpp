#include "quarnel_server.h"

namespace pb {

using quarnel::frame::Code;
using quarnel::frame::ContextPtr;
using quarnel::frame::Error;
namespace rpc = quarnel::frame::rpc;

void UnimplementedQuarnelCenterServer::Auth(const ContextPtr&, const AuthReq&,
                                            Answer<AuthReplay> answer) {
  answer(nullptr, Error::Status(Code::kUnimplemented, "method Auth not implemented"));
}

void UnimplementedQuarnelCenterServer::SearchTv(const ContextPtr&, const SearchTvReq&,
                                                Answer<SearchTvReplay> answer) {
  answer(nullptr, Error::Status(Code::kUnimplemented, "method SearchTv not implemented"));
}

void UnimplementedQuarnelCenterServer::UpdateTv(const ContextPtr&, const UpdateTvReq&,
                                                Answer<UpdateTvReplay> answer) {
  answer(nullptr, Error::Status(Code::kUnimplemented, "method UpdateTv not implemented"));
}

namespace {

// One method entry: decodes into `Req`, calls `method` on the implementation, and turns
// an exception escaping it into a panic outcome.
template <typename Req, typename Reply>
rpc::MethodDesc Method(const char* name,
                       void (QuarnelCenterServer::*method)(const ContextPtr&, const Req&,
                                                           Answer<Reply>)) {
  rpc::MethodDesc desc;
  desc.name = name;
  desc.new_request = [] { return std::make_unique<Req>(); };
  desc.call = [method](const void* impl, const ContextPtr& ctx, const rpc::RequestPtr& req,
                       rpc::UnaryDone answered) {
    // An implementation that answers and then throws must not answer twice.
    rpc::UnaryDone done = rpc::OnceDone(std::move(answered));
    auto* server = static_cast<QuarnelCenterServer*>(const_cast<void*>(impl));
    rpc::RunGuarded(
        [&] {
          (server->*method)(ctx, static_cast<const Req&>(*req),
                            [done](std::unique_ptr<Reply> reply, Error err) {
                              done({std::move(reply), std::move(err)});
                            });
        },
        [&](Error panic) {
          done({nullptr, std::move(panic)});
        });
  };
  return desc;
}

}  // namespace

rpc::ServiceDesc QuarnelCenterServiceDesc(std::shared_ptr<QuarnelCenterServer> impl) {
  rpc::ServiceDesc desc;
  desc.service_name = "pb.QuarnelCenter";
  desc.impl = std::move(impl);
  desc.methods.push_back(Method("SearchTv", &QuarnelCenterServer::SearchTv));
  desc.methods.push_back(Method("UpdateTv", &QuarnelCenterServer::UpdateTv));
  desc.methods.push_back(Method("Auth", &QuarnelCenterServer::Auth));
  desc.metadata = "quarnel.proto";
  return desc;
}

}  // namespace pb
