#include "platform/etcd/lease_keep_alive.h"

#include <grpcpp/support/sync_stream.h>

#include <algorithm>

#include "platform/etcd/answers.h"

namespace quarnel::etcd {
namespace {

constexpr auto kResendInterval = std::chrono::milliseconds(500);

grpc::Status LeaseNotFound() {
  return grpc::Status(grpc::StatusCode::NOT_FOUND, "etcdserver: requested lease not found");
}

}  // namespace

struct LeaseKeepAlive::Stream {
  std::shared_ptr<Connection> conn;
  grpc::ClientContext ctx;
  std::unique_ptr<grpc::ClientReaderWriter<etcdserverpb::LeaseKeepAliveRequest,
                                           etcdserverpb::LeaseKeepAliveResponse>>
      rw;
  std::thread reader;
};

LeaseKeepAlive::LeaseKeepAlive(std::shared_ptr<Session> session, int64_t lease)
    : session_(std::move(session)), lease_(lease) {}

LeaseKeepAlive::~LeaseKeepAlive() {
  {
    sync::MutexLock lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  if (loop_.joinable()) loop_.join();
}

grpc::Status LeaseKeepAlive::Start(std::shared_ptr<Session> session, int64_t lease,
                                   std::unique_ptr<LeaseKeepAlive>* out) {
  std::unique_ptr<LeaseKeepAlive> ka(new LeaseKeepAlive(session, lease));
  const auto timeout = session->config().dial_timeout;
  grpc::Status last(grpc::StatusCode::UNAVAILABLE, "etcdclient: no endpoints available");
  bool renewed = false;
  auto conns = session->Ordered();
  for (size_t i = 0; i < conns.size(); ++i) {
    ka->Open(conns[i]);
    bool answered = false, gone = false;
    {
      sync::MutexLock lock(ka->mu_);
      lock.WaitFor(ka->cv_, timeout, [&]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(ka->mu_) {
        return ka->answers_ > 0 || ka->gone_ || ka->broken_;
      });
      answered = ka->answers_ > 0 && !ka->gone_;
      gone = ka->gone_;
    }
    if (answered) {
      session->Pin(conns[i]);
      ka->loop_ = std::thread([k = ka.get()] { k->Run(); });
      *out = std::move(ka);
      return grpc::Status::OK;
    }
    grpc::Status closed = ka->Close();
    if (gone) return LeaseNotFound();
    // Cancelled by the close: the stream stayed open without an answer (a silent member).
    last = closed.ok() || closed.error_code() == grpc::StatusCode::CANCELLED
               ? grpc::Status(grpc::StatusCode::DEADLINE_EXCEEDED, "context deadline exceeded")
               : closed;
    if (!renewed && session->IsTokenError(last)) {
      renewed = true;
      if (grpc::Status auth = session->Authenticate(); !auth.ok()) return auth;
      --i;
      continue;
    }
    if (!Session::IsEndpointFailure(last)) return last;
    session->PassOver(conns[i]);
  }
  return last;
}

void LeaseKeepAlive::Open(std::shared_ptr<Connection> conn) {
  {
    sync::MutexLock lock(mu_);
    answers_ = 0;
    broken_ = false;
    unanswered_since_.reset();
    next_send_ = Clock::now() + kResendInterval;
  }
  stream_ = std::make_unique<Stream>();
  stream_->conn = std::move(conn);
  session_->Authorize(stream_->ctx);
  // Without a leader the stream fails at once instead of waiting for one.
  stream_->ctx.AddMetadata("hasleader", "true");
  stream_->rw = stream_->conn->lease->LeaseKeepAlive(&stream_->ctx);
  stream_->reader = std::thread([this, s = stream_.get()] { ReadAnswers(s); });
  Send();
}

grpc::Status LeaseKeepAlive::Close() {
  if (!stream_) return grpc::Status::OK;
  stream_->ctx.TryCancel();
  stream_->reader.join();
  grpc::Status status = stream_->rw->Finish();
  stream_.reset();
  return status;
}

void LeaseKeepAlive::Send() {
  {
    sync::MutexLock lock(mu_);
    if (!unanswered_since_) unanswered_since_ = Clock::now();
  }
  etcdserverpb::LeaseKeepAliveRequest req;
  req.set_id(lease_);
  // A failed write means the stream broke; the reader notices the same and says so.
  (void)stream_->rw->Write(req);
}

void LeaseKeepAlive::ReadAnswers(Stream* stream) {
  etcdserverpb::LeaseKeepAliveResponse resp;
  while (stream->rw->Read(&resp)) {
    sync::MutexLock lock(mu_);
    if (std::optional<std::chrono::seconds> granted = GrantedTtl(resp.ttl()); !granted) {
      gone_ = true;
    } else {
      auto now = Clock::now();
      ttl_ = resp.ttl();
      next_send_ = now + *granted / 3;
      deadline_ = now + *granted;
      unanswered_since_.reset();
      ++answers_;
    }
    cv_.notify_all();
  }
  sync::MutexLock lock(mu_);
  broken_ = true;
  cv_.notify_all();
}

LeaseKeepAlive::Clock::duration LeaseKeepAlive::SilenceLimit() const {
  return std::max<Clock::duration>(kResendInterval, std::chrono::seconds(ttl_) / 5);
}

void LeaseKeepAlive::Run() {
  sync::MutexLock lock(mu_);
  for (;;) {
    auto wake = std::min(next_send_, deadline_);
    if (unanswered_since_) wake = std::min(wake, *unanswered_since_ + SilenceLimit());
    lock.WaitUntil(cv_, wake, [this]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) {
      return stopping_ || gone_ || broken_;
    });
    if (stopping_) break;
    if (gone_) {
      lock.Unlock();
      return End(LeaseNotFound());
    }
    const auto now = Clock::now();
    if (now >= deadline_) {
      lock.Unlock();
      return End(grpc::Status(grpc::StatusCode::DEADLINE_EXCEEDED,
                              "etcdclient: no keep-alive answer within the lease TTL"));
    }
    // A stream whose connection stays open while its member has stopped answering (frozen,
    // or cut off without a reset) never breaks by itself: a renewal left unanswered for a
    // fifth of the TTL gives it up, early enough for another member to renew the lease.
    const bool silent = unanswered_since_ && now - *unanswered_since_ >= SilenceLimit();
    if (broken_ || silent) {
      // A stream that had answered and broke is tried on its endpoint again first (the
      // connection may simply have been reset); a silent one, or one that never answered,
      // is passed over for the next endpoint.
      const bool pass_over = silent || answers_ == 0;
      lock.Unlock();
      std::shared_ptr<Connection> was = stream_ ? stream_->conn : nullptr;
      grpc::Status closed = Close();
      if (session_->IsTokenError(closed)) (void)session_->Authenticate();
      if (pass_over && was) session_->PassOver(was);
      lock.Lock();
      // A stream that broke may break again at once: the next one waits a little. A silent
      // one has waited already.
      if (!silent &&
          lock.WaitFor(cv_, kResendInterval,
                       [this]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) { return stopping_; })) {
        break;
      }
      if (Clock::now() >= deadline_) continue;
      lock.Unlock();
      auto conns = session_->Ordered();
      if (!conns.empty()) Open(conns.front());
      lock.Lock();
      continue;
    }
    if (now >= next_send_) {
      if (answers_ > 0 && stream_) session_->Pin(stream_->conn);
      next_send_ = now + kResendInterval;
      lock.Unlock();
      Send();
      lock.Lock();
    }
  }
  lock.Unlock();
  (void)Close();
}

void LeaseKeepAlive::End(grpc::Status why) {
  (void)Close();
  EndFn fn;
  {
    sync::MutexLock lock(mu_);
    ended_ = true;
    end_status_ = why;
    fn = std::move(on_end_);
  }
  if (fn) fn(why);
}

void LeaseKeepAlive::OnEnd(EndFn fn) {
  sync::MutexLock lock(mu_);
  if (!ended_) {
    on_end_ = std::move(fn);
    return;
  }
  grpc::Status why = end_status_;
  lock.Unlock();
  fn(why);
}

int64_t LeaseKeepAlive::ttl() const {
  sync::MutexLock lock(mu_);
  return ttl_;
}

}  // namespace quarnel::etcd
