// Server side of the wire contract `pb.QuarnelCenter`: the implementation interface, the
// default implementation that answers "not implemented", and the service descriptor under
// which an implementation is registered with the frame's server.
#pragma once

#include <functional>
#include <memory>

#include "frame/chain/service_desc.h"
#include "frame/core/context.h"
#include "frame/core/error.h"
#include "quarnel.pb.h"

namespace pb {

// How an implementation answers: a reply, or an error (the reply is then discarded).
// Called exactly once, on any thread.
template <typename Reply>
using Answer = std::function<void(std::unique_ptr<Reply> reply, quarnel::frame::Error err)>;

class QuarnelCenterServer {
 public:
  virtual ~QuarnelCenterServer() = default;
  virtual void Auth(const quarnel::frame::ContextPtr& ctx, const AuthReq& req,
                    Answer<AuthReplay> answer) = 0;
  virtual void SearchTv(const quarnel::frame::ContextPtr& ctx, const SearchTvReq& req,
                        Answer<SearchTvReplay> answer) = 0;
  virtual void UpdateTv(const quarnel::frame::ContextPtr& ctx, const UpdateTvReq& req,
                        Answer<UpdateTvReplay> answer) = 0;
};

// Answers every method with 12 UNIMPLEMENTED "method <Name> not implemented". Every
// implementation derives from it, so a method it does not provide still answers.
class UnimplementedQuarnelCenterServer : public QuarnelCenterServer {
 public:
  void Auth(const quarnel::frame::ContextPtr& ctx, const AuthReq& req,
            Answer<AuthReplay> answer) override;
  void SearchTv(const quarnel::frame::ContextPtr& ctx, const SearchTvReq& req,
                Answer<SearchTvReplay> answer) override;
  void UpdateTv(const quarnel::frame::ContextPtr& ctx, const UpdateTvReq& req,
                Answer<UpdateTvReplay> answer) override;
};

// The descriptor of "pb.QuarnelCenter": methods SearchTv, UpdateTv, Auth, no streams,
// metadata "quarnel.proto".
quarnel::frame::chain::ServiceDesc QuarnelCenterServiceDesc(
    std::shared_ptr<QuarnelCenterServer> impl);

}  // namespace pb
