/*
 * Runs calls against a list of endpoint connections, starting at the pinned one and moving on when
 * an endpoint is unavailable or too slow. A success in Call pins its connection, an endpoint
 * failure moves the pin along, and a rejected token is renewed once per call. The list, the pin
 * and the token share one mutex, which is not held during an RPC: calls work on the snapshot from
 * Ordered, whose shared pointers keep a connection alive after SetEndpoints drops it.
 */
#include "platform/etcd/session.h"

#include <algorithm>
#include <chrono>

namespace quarnel::etcd {

Session::Session(ClientConfig config) : config_(std::move(config)) {
  for (const auto& e : config_.endpoints) conns_.push_back(Connect(e, config_.tls));
}

// Rotates the list to begin at the pin: with three connections and pinned_ at 2, the order is 2,
// 0, 1.
std::vector<std::shared_ptr<Connection>> Session::Ordered() const {
  sync::MutexLock lock(mu_);
  std::vector<std::shared_ptr<Connection>> out;
  for (size_t i = 0; i < conns_.size(); ++i) {
    out.push_back(conns_[(pinned_ + i) % conns_.size()]);
  }
  return out;
}

void Session::Pin(const std::shared_ptr<Connection>& conn) {
  sync::MutexLock lock(mu_);
  for (size_t i = 0; i < conns_.size(); ++i) {
    if (conns_[i] == conn) pinned_ = i;
  }
}

// Moves the pin only while it still points at `conn`, so several threads failing on the same
// connection advance it once, not once each. From the last entry it wraps to 0.
void Session::PassOver(const std::shared_ptr<Connection>& conn) {
  sync::MutexLock lock(mu_);
  if (!conns_.empty() && conns_[pinned_] == conn) pinned_ = (pinned_ + 1) % conns_.size();
}

bool Session::IsEndpointFailure(const grpc::Status& s) {
  return s.error_code() == grpc::StatusCode::UNAVAILABLE ||
         s.error_code() == grpc::StatusCode::DEADLINE_EXCEEDED;
}

void Session::Authorize(grpc::ClientContext& ctx) const {
  sync::MutexLock lock(mu_);
  if (!token_.empty()) ctx.AddMetadata("token", token_);
}

// Both code and text must match, since INVALID_ARGUMENT also covers bad requests that a new token
// would not cure. Without an account there is nothing to renew with.
bool Session::IsTokenError(const grpc::Status& s) const {
  if (!config_.account) return false;
  const std::string& m = s.error_message();
  return (s.error_code() == grpc::StatusCode::UNAUTHENTICATED &&
          m == "etcdserver: invalid auth token") ||
         (s.error_code() == grpc::StatusCode::INVALID_ARGUMENT &&
          (m == "etcdserver: user name is empty" ||
           m == "etcdserver: revision of auth store is old"));
}

grpc::Status Session::Call(const Rpc& rpc,
                           std::optional<std::chrono::system_clock::time_point> deadline) {
  bool renewed = false;
  grpc::Status last(grpc::StatusCode::UNAVAILABLE, "etcdclient: no endpoints available");
  auto conns = Ordered();
  for (size_t i = 0; i < conns.size(); ++i) {
    // The timeout bounds one attempt, not the whole call: at 5 s, three silent endpoints can take
    // 15 s unless the caller's deadline is nearer.
    auto attempt_deadline = std::chrono::system_clock::now() + config_.dial_timeout;
    if (deadline) {
      if (std::chrono::system_clock::now() >= *deadline) {
        return i == 0 ? grpc::Status(grpc::StatusCode::DEADLINE_EXCEEDED,
                                     "etcdclient: the call's deadline had passed")
                      : last;
      }
      attempt_deadline = std::min(attempt_deadline, *deadline);
    }
    // A ClientContext serves a single RPC, so each attempt builds its own, which also picks up a
    // renewed token.
    grpc::ClientContext ctx;
    ctx.set_deadline(attempt_deadline);
    Authorize(ctx);
    last = rpc(ctx, *conns[i]);
    if (last.ok()) {
      Pin(conns[i]);
      return last;
    }
    if (!renewed && IsTokenError(last)) {
      renewed = true;
      if (grpc::Status auth = Authenticate(); !auth.ok()) return auth;
      // At i == 0 the unsigned index wraps, and the loop's ++i brings it back to 0.
      --i;  // the same endpoint again, with the new token
      continue;
    }
    if (!IsEndpointFailure(last)) return last;
    PassOver(conns[i]);
  }
  return last;
}

grpc::Status Session::Authenticate() {
  if (!config_.account) return grpc::Status::OK;
  etcdserverpb::AuthenticateRequest req;
  req.set_name(config_.account->user);
  req.set_password(config_.account->password);
  grpc::Status last(grpc::StatusCode::UNAVAILABLE, "etcdclient: no endpoints available");
  for (const auto& conn : Ordered()) {
    grpc::ClientContext ctx;
    ctx.set_deadline(std::chrono::system_clock::now() + config_.dial_timeout);
    etcdserverpb::AuthenticateResponse resp;
    last = conn->auth->Authenticate(&ctx, req, &resp);
    if (last.ok()) {
      sync::MutexLock lock(mu_);
      token_ = resp.token();
      return last;
    }
    // With authentication off no token is needed, so this counts as success and token_ stays as it
    // was.
    if (last.error_code() == grpc::StatusCode::FAILED_PRECONDITION &&
        last.error_message() == "etcdserver: authentication is not enabled") {
      return grpc::Status::OK;
    }
    if (!IsEndpointFailure(last)) return last;
    PassOver(conn);
  }
  return last;
}

std::vector<std::string> Session::Endpoints() const {
  sync::MutexLock lock(mu_);
  std::vector<std::string> out;
  for (const auto& c : conns_) out.push_back(c->endpoint);
  return out;
}

void Session::SetEndpoints(const std::vector<std::string>& endpoints) {
  sync::MutexLock lock(mu_);
  std::shared_ptr<Connection> pinned = conns_.empty() ? nullptr : conns_[pinned_];
  std::vector<std::shared_ptr<Connection>> next;
  for (const auto& e : endpoints) {
    std::shared_ptr<Connection> kept;
    for (const auto& c : conns_) {
      if (HostPort(c->endpoint) == HostPort(e)) kept = c;
    }
    next.push_back(kept ? kept : Connect(e, config_.tls));
  }
  conns_ = std::move(next);
  // The old index may lie beyond a shorter list, so the pin restarts at 0 unless its connection
  // was kept.
  pinned_ = 0;
  for (size_t i = 0; i < conns_.size(); ++i) {
    if (conns_[i] == pinned) pinned_ = i;
  }
}

}  // namespace quarnel::etcd
