/*
 * Answers health checks from a status table and pushes status changes to open watch streams. Watch
 * reads one request, then StartWatching sends the current status and records the stream; Shutdown
 * and Resume rewrite the table and notify the recorded streams under the same lock. A watch ends
 * through its WatchEnd, reached from the stream's cancellation or from EndWatches, and the atomic
 * flag there lets only the first of them call done.
 */
#include "frame/rpcserver/health.h"

#include <mutex>
#include <utility>

namespace quarnel::frame::rpc {
namespace {

using grpc::health::v1::HealthCheckRequest;
using grpc::health::v1::HealthCheckResponse;

std::unique_ptr<HealthCheckResponse> Response(HealthService::ServingStatus status) {
  auto resp = std::make_unique<HealthCheckResponse>();
  resp->set_status(status);
  return resp;
}

}  // namespace

std::shared_ptr<HealthService> HealthService::New() {
  // The constructor is private, which make_shared cannot reach. Shared ownership is required
  // because Watch and Desc call shared_from_this.
  return std::shared_ptr<HealthService>(new HealthService());
}

HealthService::HealthService() { statuses_[""] = HealthCheckResponse::SERVING; }

void HealthService::Shutdown() {
  WriterMutexLock lock(mu_);
  shutdown_ = true;
  SetAllLocked(HealthCheckResponse::NOT_SERVING);
}

void HealthService::Resume() {
  WriterMutexLock lock(mu_);
  shutdown_ = false;
  SetAllLocked(HealthCheckResponse::SERVING);
}

void HealthService::SetAllLocked(ServingStatus status) {
  for (auto& [service, recorded] : statuses_) {
    recorded = status;
    NotifyLocked(service, status);
  }
}

void HealthService::NotifyLocked(const std::string& service, ServingStatus status) {
  auto it = watchers_.find(service);
  if (it == watchers_.end()) return;
  for (auto& [id, watcher] : it->second) {
    // Repeats are skipped: a watcher that last got SERVING receives nothing from Resume, one
    // message from Shutdown and nothing from a second Shutdown.
    if (watcher.last_sent == status) continue;
    watcher.last_sent = status;
    // A stream that has ended refuses the write; its cancellation removes the watcher.
    (void)watcher.stream->Write(*Response(status));
  }
}

void HealthService::Check(const ContextPtr&, const chain::RequestPtr& req,
                          chain::UnaryDone done) const {
  // The cast relies on Desc, which registers Check with HealthCheckRequest as its request type.
  const auto& request = static_cast<const HealthCheckRequest&>(*req);
  ServingStatus status;
  {
    ReaderMutexLock lock(mu_);
    auto it = statuses_.find(request.service());
    if (it == statuses_.end()) {
      // Both outcomes call done without the lock, so whatever it runs does not hold up writers.
      lock.Unlock();
      done({nullptr, Error::Status(Code::kNotFound, "unknown service")});
      return;
    }
    status = it->second;
  }
  done({Response(status), {}});
}

void HealthService::Watch(const chain::ServerStreamPtr& stream, chain::StreamDone done) {
  auto request = std::make_shared<HealthCheckRequest>();
  // The callback holds the request, which Read fills after this function may have returned.
  stream->Read(request.get(), [self = shared_from_this(), stream, request, done = std::move(done)](
                                  bool got, Error err) mutable {
    if (!got) {
      done(err.ok() ? Error::Status(Code::kInternal, "no health check request") : err);
      return;
    }
    self->StartWatching(stream, request->service(), std::move(done));
  });
}

void HealthService::StartWatching(const chain::ServerStreamPtr& stream, const std::string& service,
                                  chain::StreamDone done) {
  uint64_t id;
  std::shared_ptr<WatchEnd> end;
  {
    // One exclusive section covers the lookup, the first write and the registration. A change
    // therefore comes either before the first message or after the watcher is recorded, and cannot
    // be missed in between.
    WriterMutexLock lock(mu_);
    auto it = statuses_.find(service);
    ServingStatus status =
        it == statuses_.end() ? HealthCheckResponse::SERVICE_UNKNOWN : it->second;
    if (Error err = stream->Write(*Response(status))) {
      lock.Unlock();
      done(err);
      return;
    }
    id = next_watcher_++;
    end = std::make_shared<WatchEnd>();
    // done is moved only after the write has succeeded, since the failure path above still has to
    // call it.
    end->done = std::move(done);
    watchers_[service].emplace(id, Watcher{stream, status, end});
  }
  // The watch lasts until the caller leaves, which cancels the stream's context.
  std::weak_ptr<HealthService> weak = weak_from_this();
  stream->context()->OnCancel([weak, service, id, end] {
    if (auto self = weak.lock()) self->StopWatching(service, id);
    end->Finish(Error::Canceled());
  });
}

void HealthService::EndWatches() {
  std::map<std::string, std::map<uint64_t, Watcher>> ending;
  {
    WriterMutexLock lock(mu_);
    // Taking the map out lets done run without mu_, which StopWatching needs. A cancellation
    // arriving later finds no entry and returns.
    ending.swap(watchers_);
  }
  for (auto& [service, watchers] : ending) {
    for (auto& [id, watcher] : watchers) {
      watcher.end->Finish(Error::Status(Code::kUnavailable, "the server is stopping"));
    }
  }
}

void HealthService::StopWatching(const std::string& service, uint64_t id) {
  WriterMutexLock lock(mu_);
  auto it = watchers_.find(service);
  if (it == watchers_.end()) return;
  it->second.erase(id);
  // Callers choose the service names, so empty entries are removed to keep the map from growing
  // with each name asked for.
  if (it->second.empty()) watchers_.erase(it);
}

chain::ServiceDesc HealthService::Desc() {
  // The descriptor's handlers share this object.
  return chain::ServiceBuilder<HealthService>("grpc.health.v1.Health", shared_from_this())
      .Unary<HealthCheckRequest>("Check", &HealthService::Check)
      .Stream("Watch", /*client_streams=*/false, /*server_streams=*/true, &HealthService::Watch)
      .Build("grpc/health/v1/health.proto");
}

}  // namespace quarnel::frame::rpc
