/*
 * Opens a client on a shared session, issues its lease and key requests, and keeps the endpoint
 * list fresh on a background thread. New builds the session, checks server versions, authenticates
 * and then starts the thread, so a failed step leaves no thread behind. Ordinary requests hand
 * session_->Call a lambda that sends one RPC on the connection it is given, while the version
 * check addresses the connections directly. Keep-alives and watchers receive the shared session,
 * not the client. mu_ guards the stop flag, which the destructor sets before joining the thread.
 */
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
    // The raw pointer stays valid when the unique_ptr is moved to the caller, as the Client itself
    // does not move, and the destructor joins the thread before the members go away.
    c->refresh_ = std::thread([cl = c.get()] { cl->RefreshLoop(); });
  }
  *out = std::move(c);
  return grpc::Status::OK;
}

Client::~Client() {
  {
    // Setting the flag under the mutex keeps it from slipping in between the loop's check and its
    // wait, where the wake-up would be lost.
    sync::MutexLock lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  // Not joinable when New failed early or the sync interval was not positive. Otherwise the join
  // also waits for a refresh already under way.
  if (refresh_.joinable()) refresh_.join();
}

grpc::Status Client::CheckVersions() {
  // What one asynchronous call needs until its callback runs. gRPC holds pointers to these fields,
  // so each Pending sits on the heap and keeps its address as the vector grows.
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
  // What the calls' callbacks report, on the runtime's threads.
  struct Answers {
    sync::Mutex mu;
    std::condition_variable cv;
    size_t done ABSL_GUARDED_BY(mu) = 0;
    grpc::Status first_failure ABSL_GUARDED_BY(mu);  // OK until a call fails
  } answers;
  for (size_t i = 0; i < conns.size(); ++i) {
    Pending* p = calls[i].get();
    // The callback refers to `answers` and `p`, both owned by this function, so the function must
    // not return while a callback is outstanding.
    conns[i]->maintenance->async()->Status(
        &p->ctx, &p->req, &p->resp, [&answers, p](grpc::Status s) {
          if (s.ok() && !SupportedVersion(p->resp.version())) {
            s = grpc::Status(grpc::StatusCode::FAILED_PRECONDITION,
                             "etcdclient: old cluster version");
          }
          sync::MutexLock lock(answers.mu);
          ++answers.done;
          if (!s.ok() && answers.first_failure.ok()) answers.first_failure = s;
          // Notifying with the mutex held keeps the waiter from returning and destroying the
          // condition variable during this call.
          answers.cv.notify_all();
        });
  }
  sync::MutexLock lock(answers.mu);
  // Wakes early on a failure: with three endpoints and the first answer a refusal, `done` is 1 and
  // the other two calls are cancelled below.
  lock.Wait(answers.cv, [&]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(answers.mu) {
    return answers.done == conns.size() || !answers.first_failure.ok();
  });
  // Copied before the cancellations. Their own CANCELLED statuses cannot replace it, as a callback
  // stores a failure only while none is recorded.
  grpc::Status result = answers.first_failure;
  if (answers.done < conns.size()) {
    // The first failure decides: the calls still waiting (a silent endpoint would hold them
    // to the deadline) are cancelled, which ends them at once. Their callbacks still run
    // before the calls' state goes away, and the last reference to a channel is never
    // dropped on the runtime's callback thread.
    lock.Unlock();
    // The mutex is released around this because the callbacks need it to report.
    for (const auto& p : calls) p->ctx.TryCancel();
    lock.Lock();
    lock.Wait(answers.cv, [&]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(answers.mu) {
      return answers.done == conns.size();
    });
  }
  return result;
}

void Client::RefreshLoop() {
  sync::MutexLock lock(mu_);
  const auto interval = session_->config().auto_sync_interval;
  while (!lock.WaitFor(cv_, interval,
                       [this]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) { return stopping_; })) {
    // Held across the network call, the mutex would block the destructor from setting stopping_. A
    // stop requested meanwhile is seen by the next wait's predicate.
    lock.Unlock();
    (void)SyncEndpoints();  // a failed refresh keeps the list; the next one tries again
    lock.Lock();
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
  // The response has an error field of its own, so an OK status is not enough. The outputs are
  // written only after both checks pass.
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
  // etcd ranges exclude their end, so the end must be the first key past the prefix: for "/a/"
  // that is "/a0", since '0' is the byte after '/'.
  req.set_range_end(PrefixEnd(prefix));
  etcdserverpb::RangeResponse resp;
  grpc::Status s = session_->Call(
      [&](grpc::ClientContext& ctx, Connection& conn) { return conn.kv->Range(&ctx, req, &resp); });
  if (!s.ok()) return s;
  // Cleared only after the read succeeded, so a failed call leaves the caller's previous entries
  // and revision untouched.
  kvs->clear();
  for (const auto& kv : resp.kvs()) {
    kvs->push_back({kv.key(), kv.value(), kv.lease(), kv.mod_revision()});
  }
  *revision = resp.header().revision();
  return s;
}

// To continue from a GetPrefix without a gap or a repeat, pass its revision plus one: a read at 40
// is followed from 41.
std::unique_ptr<Watcher> Client::WatchPrefix(const std::string& prefix, int64_t start_revision,
                                             Watcher::EventsFn on_events) {
  return std::make_unique<Watcher>(session_, prefix, start_revision, std::move(on_events));
}

}  // namespace quarnel::etcd
