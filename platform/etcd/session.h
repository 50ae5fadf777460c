// What every call of one client shares: the endpoints and their connections, the endpoint
// calls go to first, and the account's token.
//
// Calls go to the endpoint that answered last; when it is down (the call fails with 14
// UNAVAILABLE) or silent (no answer by the attempt's deadline, 4 DEADLINE_EXCEEDED: a frozen
// member, or one cut off without a reset) the next endpoint in the list is tried, and so on
// once around the list; an endpoint that failed so is passed over by later calls until it
// is the only one left to try. With
// an account, every call carries the token as metadata "token"; when etcd answers that the
// token is not valid (expired, or issued before an auth change), a new one is fetched and
// the call is sent once more.
#pragma once

#include <grpcpp/client_context.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/etcd/config.h"
#include "platform/etcd/connection.h"
#include "platform/sync/mutex.h"

namespace quarnel::etcd {

class Session {
 public:
  explicit Session(ClientConfig config);

  const ClientConfig& config() const { return config_; }

  // One attempt of a call on one connection; `ctx` carries the deadline and the token.
  using Rpc = std::function<grpc::Status(grpc::ClientContext& ctx, Connection& conn)>;
  // Sends `rpc` with fail-over and token renewal (above); each attempt has the dial
  // timeout as its deadline, and none goes past `deadline` when one is given (a caller with
  // a bound of its own: an endpoint still to be tried then is not).
  grpc::Status Call(const Rpc& rpc,
                    std::optional<std::chrono::system_clock::time_point> deadline = std::nullopt);

  // Fetches a token for the account (no-op without one). A cluster without authentication
  // enabled needs none: that answer is success.
  grpc::Status Authenticate();

  // Connections in the order a call tries them: the last one that answered first.
  std::vector<std::shared_ptr<Connection>> Ordered() const;
  // Marks `conn` as the one to try first.
  void Pin(const std::shared_ptr<Connection>& conn);
  // After `conn` failed to answer: when it is the one tried first, the next one is.
  void PassOver(const std::shared_ptr<Connection>& conn);
  // True for the failures that tell of the endpoint rather than of the request: it is down
  // or refuses (14), or gave no answer within the attempt's deadline (4).
  static bool IsEndpointFailure(const grpc::Status& status);
  // Adds the token, if any, to a call's metadata.
  void Authorize(grpc::ClientContext& ctx) const;
  // True for the answers that call for a new token.
  bool IsTokenError(const grpc::Status& status) const;

  std::vector<std::string> Endpoints() const;
  // Replaces the endpoint list, keeping the connections of endpoints that stay.
  void SetEndpoints(const std::vector<std::string>& endpoints);

 private:
  const ClientConfig config_;

  mutable sync::Mutex mu_;
  std::vector<std::shared_ptr<Connection>> conns_ ABSL_GUARDED_BY(mu_);
  size_t pinned_ ABSL_GUARDED_BY(mu_) = 0;  // index into conns_
  std::string token_ ABSL_GUARDED_BY(mu_);
};

}  // namespace quarnel::etcd
