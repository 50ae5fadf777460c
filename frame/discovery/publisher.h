// The etcd publisher: announces the server's address in etcd under a lease and keeps it
// there while the process lives.
//
// The entry's key is Etcd.Key + "/" + Etcd.ID when the ID is above 0, otherwise + the id of
// the lease that holds it; its value is the published address (published_address.h); its
// lease has a TTL of 10 seconds, so the entry lapses within 10 seconds of the process's end
// whatever the way it ends. Only the drain that SIGTERM starts withdraws it (Withdraw), so
// that discovery stops sending calls before the server stops taking them; a crash, SIGKILL,
// Ctrl+C or a failed start leave it to lapse.
//
// Register runs once, at the start of the server and before it listens. After it, one
// background task at a time watches the lease's keep-alive; when the keep-alive ends (the
// lease is lost), it revokes the old lease and registers again, one attempt a second, until
// an attempt succeeds. Its failures are error lines, never a stop of the service:
//   "etcd publisher revoke: <error>"          the old lease could not be revoked
//   "etcd publisher doRegister: <error>"      the client, Grant or Put failed
//   "etcd publisher keepAliveAsync: <error>"  the new lease's keep-alive did not start
// and a withdrawal writes the info line "etcd publisher withdrew <key>", or the revoke line
// above when etcd did not take the revoke.
#pragma once

#include <memory>
#include <string>

#include "frame/conf/settings.h"
#include "frame/core/drain.h"
#include "frame/core/error.h"
#include "frame/discovery/published_address.h"

namespace quarnel::frame::discovery {

// The TTL of the entry's lease, in seconds.
inline constexpr int64_t kLeaseTtl = 10;

class Publisher {
 public:
  Publisher(EtcdConf conf, std::string listen_on, AddressSources sources = SystemSources());
  // The background task keeps what it needs: it may outlive the publisher.
  ~Publisher();
  Publisher(const Publisher&) = delete;
  Publisher& operator=(const Publisher&) = delete;

  // Works out the published address, records the account and TLS settings for the
  // endpoint set (TLS files that cannot be loaded end the process through the fatal stop,
  // status 1), gets the set's etcd client, grants the lease, writes the entry and starts
  // the keep-alive with its background task. Fails with the first failing step's error.
  Error Register();

  // Withdraws the entry for good: no registration happens again, the keep-alive stops and
  // the lease is revoked, which deletes the entry, giving up at `deadline`. Fails with the
  // revoke's error (written as "etcd publisher revoke: ..."); the entry then lapses with
  // its lease. A lease etcd no longer knows counts as withdrawn: its entry is gone already.
  Error Withdraw(DrainDeadline deadline);

  // The entry's current key (empty before Register).
  std::string Key() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace quarnel::frame::discovery
