#include "platform/etcd/client.h"

#include "platform/etcd/answers.h"

namespace quarnel::etcd {

Client::Client(std::shared_ptr<Session> session) : session_(std::move(session)) {}

grpc::Status Client::New(ClientConfig config, std::unique_ptr<Client>* out) {
  if (config.endpoints.empty()) {
    return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "etcdclient: no endpoints");
  }
  std::unique_ptr<Client> c(new Client(std::make_shared<Session>(std::move(config))));
  if (grpc::Status s = c->CheckVersions(); !s.ok()) return s;
  if (grpc::Status s = c->session_->Authenticate(); !s.ok()) return s;
  if (c->session_->config().auto_sync_interval.count() > 0) {
    c->refresh_ = std::thread([cl = c.get()] { cl->RefreshLoop(); });
  }
  *out = std::move(c);
  return grpc::Status::OK;
}

Client::~Client() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  if (refresh_.joinable()) refresh_.join();
}

grpc::Status Client::CheckVersions() {
  struct Pending {
    grpc::ClientContext ctx;
    etcdserverpb::StatusRequest req;
    etcdserverpb::StatusResponse resp;
  };
  const auto conns = session_->Ordered();
  const auto deadline = std::chrono::system_clock::now() + session_->config().dial_timeout;
  std::vector<std::unique_ptr<Pending>> calls;
  for (size_t i = 0; i < conns.size(); ++i) {
    calls.push_back(std::make_unique<Pending>());
    calls.back()->ctx.set_deadline(deadline);
  }
  std::mutex mu;
  std::condition_variable cv;
  size_t done = 0;             // guarded by mu
  grpc::Status first_failure;  // guarded by mu: OK until a call fails
  for (size_t i = 0; i < conns.size(); ++i) {
    Pending* p = calls[i].get();
    conns[i]->maintenance->async()->Status(
        &p->ctx, &p->req, &p->resp, [&mu, &cv, &done, &first_failure, p](grpc::Status s) {
          if (s.ok() && !SupportedVersion(p->resp.version())) {
            s = grpc::Status(grpc::StatusCode::FAILED_PRECONDITION,
                             "etcdclient: old cluster version");
          }
          std::lock_guard lock(mu);
          ++done;
          if (!s.ok() && first_failure.ok()) first_failure = s;
          cv.notify_all();
        });
  }
  std::unique_lock lock(mu);
  cv.wait(lock, [&] { return done == conns.size() || !first_failure.ok(); });
  grpc::Status result = first_failure;
  if (done < conns.size()) {
    // The first failure decides: the calls still waiting (a silent endpoint would hold them
    // to the deadline) are cancelled, which ends them at once. Their callbacks still run
    // before the calls' state goes away, and the last reference to a channel is never
    // dropped on the runtime's callback thread.
    lock.unlock();
    for (const auto& p : calls) p->ctx.TryCancel();
    lock.lock();
    cv.wait(lock, [&] { return done == conns.size(); });
  }
  return result;
}

void Client::RefreshLoop() {
  std::unique_lock lock(mu_);
  const auto interval = session_->config().auto_sync_interval;
  while (!cv_.wait_for(lock, interval, [&] { return stopping_; })) {
    lock.unlock();
    (void)SyncEndpoints();  // a failed refresh keeps the list; the next one tries again
    lock.lock();
  }
}

grpc::Status Client::SyncEndpoints() {
  etcdserverpb::MemberListResponse resp;
  grpc::Status s = session_->Call([&](grpc::ClientContext& ctx, Connection& conn) {
    return conn.cluster->MemberList(&ctx, etcdserverpb::MemberListRequest(), &resp);
  });
  if (!s.ok()) return s;
  std::vector<std::string> urls = ClientUrls(resp);
  if (!urls.empty()) session_->SetEndpoints(urls);
  return grpc::Status::OK;
}

grpc::Status Client::Grant(int64_t ttl, int64_t* id, int64_t* granted_ttl) {
  etcdserverpb::LeaseGrantRequest req;
  req.set_ttl(ttl);
  etcdserverpb::LeaseGrantResponse resp;
  grpc::Status s = session_->Call([&](grpc::ClientContext& ctx, Connection& conn) {
    return conn.lease->LeaseGrant(&ctx, req, &resp);
  });
  if (!s.ok()) return s;
  if (!resp.error().empty()) return grpc::Status(grpc::StatusCode::UNKNOWN, resp.error());
  *id = resp.id();
  if (granted_ttl != nullptr) *granted_ttl = resp.ttl();
  return s;
}

grpc::Status Client::Put(const std::string& key, const std::string& value, int64_t lease) {
  etcdserverpb::PutRequest req;
  req.set_key(key);
  req.set_value(value);
  req.set_lease(lease);
  etcdserverpb::PutResponse resp;
  return session_->Call(
      [&](grpc::ClientContext& ctx, Connection& conn) { return conn.kv->Put(&ctx, req, &resp); });
}

grpc::Status Client::Revoke(int64_t lease,
                            std::optional<std::chrono::system_clock::time_point> deadline) {
  etcdserverpb::LeaseRevokeRequest req;
  req.set_id(lease);
  etcdserverpb::LeaseRevokeResponse resp;
  return session_->Call([&](grpc::ClientContext& ctx,
                            Connection& conn) { return conn.lease->LeaseRevoke(&ctx, req, &resp); },
                        deadline);
}

grpc::Status Client::KeepAlive(int64_t lease, std::unique_ptr<LeaseKeepAlive>* out) {
  return LeaseKeepAlive::Start(session_, lease, out);
}

grpc::Status Client::GetPrefix(const std::string& prefix, std::vector<KeyValue>* kvs,
                               int64_t* revision) {
  etcdserverpb::RangeRequest req;
  req.set_key(prefix);
  req.set_range_end(PrefixEnd(prefix));
  etcdserverpb::RangeResponse resp;
  grpc::Status s = session_->Call(
      [&](grpc::ClientContext& ctx, Connection& conn) { return conn.kv->Range(&ctx, req, &resp); });
  if (!s.ok()) return s;
  kvs->clear();
  for (const auto& kv : resp.kvs()) {
    kvs->push_back({kv.key(), kv.value(), kv.lease(), kv.mod_revision()});
  }
  *revision = resp.header().revision();
  return s;
}

std::unique_ptr<Watcher> Client::WatchPrefix(const std::string& prefix, int64_t start_revision,
                                             Watcher::EventsFn on_events) {
  return std::make_unique<Watcher>(session_, prefix, start_revision, std::move(on_events));
}

}  // namespace quarnel::etcd
