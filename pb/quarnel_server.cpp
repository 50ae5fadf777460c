/*
 * Adapts an implementation of pb.QuarnelCenter to the frame's type-erased calls, and supplies
 * default handlers that answer with an UNIMPLEMENTED status. QuarnelCenterServiceDesc pairs the
 * contract's method names with adapters made by Method. An adapter casts the request, invokes the
 * implementation and folds its reply or error into one outcome. The implementation's callback and
 * the panic handler share a single once-only completion, so whichever comes first decides.
 */
#include "quarnel_server.h"

namespace pb {

using quarnel::frame::Code;
using quarnel::frame::ContextPtr;
using quarnel::frame::Error;
namespace chain = quarnel::frame::chain;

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

// The adapter of one method: casts the request to `Req`, calls `method` on the
// implementation, and turns an exception escaping it into a panic outcome.
template <typename Req, typename Reply>
auto Method(void (QuarnelCenterServer::*method)(const ContextPtr&, const Req&, Answer<Reply>)) {
  // Captures just the member pointer: the server arrives with the call, and virtual dispatch
  // through the pointer selects the override.
  return [method](QuarnelCenterServer& server, const ContextPtr& ctx, const chain::RequestPtr& req,
                  chain::UnaryDone answered) {
    // An implementation that answers and then throws must not answer twice.
    chain::UnaryDone done = chain::OnceDone(ctx->arena(), std::move(answered));
    // The two outer lambdas borrow this call's locals by reference. The answer callback copies
    // `done` instead, because an implementation may keep it and answer later from another thread.
    chain::RunGuarded(
        [&] {
          (server.*method)(ctx, static_cast<const Req&>(*req),
                           [done](std::unique_ptr<Reply> reply, Error err) {
                             done({std::move(reply), std::move(err)});
                           });
        },
        [&](Error panic) {
          done({nullptr, std::move(panic)});
        });
  };
}

}  // namespace

chain::ServiceDesc QuarnelCenterServiceDesc(std::shared_ptr<QuarnelCenterServer> impl) {
  // The type given to Unary must match the request type of the method beside it, since the
  // adapter's static_cast does not check.
  return chain::ServiceBuilder<QuarnelCenterServer>("pb.QuarnelCenter", std::move(impl))
      .Unary<SearchTvReq>("SearchTv", Method(&QuarnelCenterServer::SearchTv))
      .Unary<UpdateTvReq>("UpdateTv", Method(&QuarnelCenterServer::UpdateTv))
      .Unary<AuthReq>("Auth", Method(&QuarnelCenterServer::Auth))
      .Build("quarnel.proto");
}

}  // namespace pb
