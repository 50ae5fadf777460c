#include "frame/discovery/publisher.h"

#include "frame/base/mutex.h"
#include "frame/core/executor.h"
#include "frame/core/timer_queue.h"
#include "frame/log/log.h"
#include "platform/etcd/registry.h"

namespace quarnel::frame::discovery {
namespace {

constexpr auto kRetryInterval = std::chrono::seconds(1);

Error FromStatus(const grpc::Status& s) {
  if (s.ok()) return {};
  if (!s.error_message().empty()) return Error::Plain(s.error_message());
  return Error::Plain("etcd call failed with code " + std::to_string(s.error_code()));
}

}  // namespace

struct Publisher::State : std::enable_shared_from_this<State> {
  // Constant after construction, but for `value`, which Register sets before anything
  // else reads it.
  EtcdConf conf;
  std::string listen_on;
  AddressSources sources;
  std::string value;

  mutable Mutex mu;
  // Set by Withdraw, never cleared: from then on nothing registers again, and an attempt
  // that was under way when it was set gives its lease up.
  bool withdrawn ABSL_GUARDED_BY(mu) = false;
  int64_t lease ABSL_GUARDED_BY(mu) = 0;
  std::string key ABSL_GUARDED_BY(mu);
  std::shared_ptr<etcd::Client> client ABSL_GUARDED_BY(mu);
  std::unique_ptr<etcd::LeaseKeepAlive> alive ABSL_GUARDED_BY(mu);

  // Gets the client, grants a lease and writes the entry under it.
  Error WriteEntry() {
    std::shared_ptr<etcd::Client> c;
    if (auto s = etcd::Registry::Default().GetClient(conf.Hosts, &c); !s.ok()) {
      return FromStatus(s);
    }
    int64_t id = 0;
    if (auto s = c->Grant(kLeaseTtl, &id); !s.ok()) return FromStatus(s);
    std::string full_key = conf.Key + "/" + std::to_string(conf.ID > 0 ? conf.ID : id);
    {
      MutexLock lock(mu);
      // Withdrawn meanwhile: nothing is written, and the new lease lapses holding nothing.
      // Once the lease is recorded here, Withdraw revokes it, and with it a Put that lands
      // before the revoke; a Put after it fails.
      if (withdrawn) return Error::Plain("withdrawn");
      client = c;
      lease = id;
      key = full_key;
    }
    return FromStatus(c->Put(full_key, value, id));
  }

  // Starts the keep-alive of the current lease and the task that waits for its end.
  Error StartKeepAlive() {
    MutexLock lock(mu);
    std::shared_ptr<etcd::Client> c = client;
    int64_t id = lease;
    lock.Unlock();
    std::unique_ptr<etcd::LeaseKeepAlive> ka;
    if (auto s = c->KeepAlive(id, &ka); !s.ok()) return FromStatus(s);
    etcd::LeaseKeepAlive* watched = ka.get();
    lock.Lock();
    if (withdrawn) {
      lock.Unlock();
      return {};  // the keep-alive stops as `ka` goes
    }
    alive = std::move(ka);
    lock.Unlock();
    // The end is handed to the background executor: the keep-alive's own thread must not
    // wait for the revoke, nor destroy the keep-alive it runs.
    watched->OnEnd([weak = weak_from_this()](const grpc::Status&) {
      Background().Submit([weak] {
        if (auto self = weak.lock()) self->AfterKeepAliveEnded();
      });
    });
    return {};
  }

  void AfterKeepAliveEnded() {
    MutexLock lock(mu);
    if (withdrawn) return;
    std::unique_ptr<etcd::LeaseKeepAlive> ended = std::move(alive);
    std::shared_ptr<etcd::Client> c = client;
    int64_t id = lease;
    lock.Unlock();
    ended.reset();
    if (Error err = FromStatus(c->Revoke(id))) {
      log::Errorf("etcd publisher revoke: {}", err.text());
    }
    ScheduleAttempt();
  }

  void ScheduleAttempt() {
    Timers().After(kRetryInterval, [weak = weak_from_this()] {
      Background().Submit([weak] {
        if (auto self = weak.lock()) self->Attempt();
      });
    });
  }

  // The error lines name the two steps "doRegister" and "keepAliveAsync", the words
  // operators' alerts and log searches look for; they stay as they are.
  void Attempt() {
    if (Withdrawn()) return;
    if (Error err = WriteEntry()) {
      if (Withdrawn()) return;
      log::Errorf("etcd publisher doRegister: {}", err.text());
      return ScheduleAttempt();
    }
    if (Error err = StartKeepAlive()) {
      if (Withdrawn()) return;
      log::Errorf("etcd publisher keepAliveAsync: {}", err.text());
      return ScheduleAttempt();
    }
  }

  bool Withdrawn() const {
    MutexLock lock(mu);
    return withdrawn;
  }
};

Publisher::Publisher(EtcdConf conf, std::string listen_on, AddressSources sources)
    : state_(std::make_shared<State>()) {
  state_->conf = std::move(conf);
  state_->listen_on = std::move(listen_on);
  state_->sources = std::move(sources);
}

Publisher::~Publisher() = default;

Error Publisher::Register() {
  State& s = *state_;
  s.value = PublishedAddress(s.listen_on, s.sources);
  const EtcdConf& c = s.conf;
  if (!c.User.empty() && !c.Pass.empty()) {
    etcd::Registry::Default().SetAccount(c.Hosts, {c.User, c.Pass});
  }
  if (!c.CertFile.empty() && !c.CertKeyFile.empty() && !c.CACertFile.empty()) {
    etcd::TlsConfig tls;
    grpc::Status loaded =
        etcd::LoadTlsFiles(c.CertFile, c.CertKeyFile, c.CACertFile, c.InsecureSkipVerify, &tls);
    if (!loaded.ok()) log::FatalStop(FromStatus(loaded));
    etcd::Registry::Default().SetTls(c.Hosts, std::move(tls));
  }
  if (Error err = s.WriteEntry()) return err;
  return s.StartKeepAlive();
}

Error Publisher::Withdraw(DrainDeadline deadline) {
  State& s = *state_;
  MutexLock lock(s.mu);
  s.withdrawn = true;
  std::unique_ptr<etcd::LeaseKeepAlive> alive = std::move(s.alive);
  std::shared_ptr<etcd::Client> c = s.client;
  const int64_t lease = s.lease;
  const std::string key = s.key;
  lock.Unlock();
  alive.reset();      // stops renewing; a keep-alive stopped so does not report an end
  if (!c) return {};  // never registered

  const auto wall_deadline = std::chrono::system_clock::now() +
                             std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                 deadline - std::chrono::steady_clock::now());
  grpc::Status revoked = c->Revoke(lease, wall_deadline);
  if (!revoked.ok() && revoked.error_code() != grpc::StatusCode::NOT_FOUND) {
    Error err = FromStatus(revoked);
    log::Errorf("etcd publisher revoke: {}", err.text());
    return err;
  }
  log::Infof("etcd publisher withdrew {}", key);
  return {};
}

std::string Publisher::Key() const {
  MutexLock lock(state_->mu);
  return state_->key;
}

}  // namespace quarnel::frame::discovery
