/*
 * Keeps a watch on a key prefix alive from a background thread. Run picks a connection and hands
 * it to Follow, which opens one stream and passes its events to the callback until the stream
 * ends; Run then pauses and tries again. The destructor ends both through stopping_ and open_,
 * shared under mu_.
 */
#include "platform/etcd/watcher.h"

#include <grpcpp/support/sync_stream.h>

#include "platform/etcd/answers.h"

namespace quarnel::etcd {

// Raises the last byte that is not 0xff and drops what follows it: "ab" gives "ac", and "a"
// followed by 0xff gives "b".
std::string PrefixEnd(const std::string& prefix) {
  std::string end = prefix;
  while (!end.empty()) {
    auto last = static_cast<unsigned char>(end.back());
    if (last < 0xff) {
      end.back() = static_cast<char>(last + 1);
      return end;
    }
    end.pop_back();
  }
  return std::string(1, '\0');  // every key
}

Watcher::Watcher(std::shared_ptr<Session> session, std::string prefix, int64_t start_revision,
                 EventsFn on_events)
    : session_(std::move(session)),
      prefix_(std::move(prefix)),
      on_events_(std::move(on_events)),
      next_revision_(start_revision) {
  thread_ = std::thread([this] { Run(); });
}

Watcher::~Watcher() {
  {
    sync::MutexLock lock(mu_);
    stopping_ = true;
    if (open_ != nullptr) open_->TryCancel();
  }
  cv_.notify_all();
  thread_.join();
}

void Watcher::Run() {
  size_t attempt = 0;
  for (;;) {
    auto conns = session_->Ordered();
    if (!conns.empty()) Follow(*conns[attempt % conns.size()]);
    ++attempt;
    sync::MutexLock lock(mu_);
    if (lock.WaitFor(cv_, std::chrono::milliseconds(500),
                     [this]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) { return stopping_; })) {
      return;
    }
  }
}

void Watcher::Follow(Connection& conn) {
  grpc::ClientContext ctx;
  session_->Authorize(ctx);
  {
    sync::MutexLock lock(mu_);
    // Checked under the lock that publishes ctx, so the destructor either finds a stream to cancel
    // or its stop is noticed here; otherwise its join could wait on a stream nobody cancels.
    if (stopping_) return;
    open_ = &ctx;
  }
  auto stream = conn.watch->Watch(&ctx);
  etcdserverpb::WatchRequest req;
  auto* create = req.mutable_create_request();
  create->set_key(prefix_);
  create->set_range_end(PrefixEnd(prefix_));
  create->set_start_revision(next_revision_);
  if (stream->Write(req)) {
    etcdserverpb::WatchResponse resp;
    while (stream->Read(&resp)) {
      std::vector<WatchEvent> events = ReadWatchAnswer(resp, next_revision_);
      if (resp.canceled()) break;
      if (!events.empty()) on_events_(events);
    }
  }
  {
    sync::MutexLock lock(mu_);
    open_ = nullptr;
  }
  // Finish waits for the call to end, which a stream left by the break above may not do by itself.
  ctx.TryCancel();
  grpc::Status status = stream->Finish();
  if (session_->IsTokenError(status)) (void)session_->Authenticate();
}

}  // namespace quarnel::etcd
