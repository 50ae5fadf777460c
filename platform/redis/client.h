// A Redis client for a single server or a Redis Cluster, over TCP or TLS, with the few
// commands this service needs (HGET and PING).
//
// Every command is bounded by the command limit, and a PING by its own limit, which covers
// the whole of it: the host-name lookup, taking or opening a connection (connect, TLS
// handshake and AUTH), the exchange, any cluster redirections and retries. A server that
// accepts connections but never answers therefore costs a command at most its limit.
//
// Connections are opened on first use, authenticated with AUTH when a password is set,
// kept for reuse (a few idle ones per server, each for a limited time, with TCP keep-alive)
// and re-made after a failure; nothing is connected by construction. In a cluster the
// client reads the slot map with CLUSTER SLOTS, sends each command to the master of its
// key's slot, follows MOVED and ASK redirections (a bounded number per command) and
// re-reads the map after a MOVED or a failed exchange.
//
// A node that fails or stays silent is passed over: the slot map and PING go to the nodes
// in turn, each with a share of the time left, so that a silent one leaves the others time
// to answer, and a node that failed is asked last the next time. A command whose node
// fails (a master that died and was replaced) re-reads the slot map and is sent once more
// to the new owner within the time it has left.
//
// Thread-safe; calls block the calling thread. The client's only thread of its own is the
// host-name lookup of resolver.h, for names not given in numeric form.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/redis/address.h"
#include "platform/redis/cluster_slots.h"
#include "platform/redis/connection.h"
#include "platform/redis/connection_pool.h"
#include "platform/redis/error.h"
#include "platform/redis/tls.h"
#include "platform/sync/mutex.h"

namespace quarnel::redis {

struct Options {
  // "host:port" of the server; for a cluster, one or more nodes to start from, separated
  // by commas.
  std::string addr;
  bool cluster = false;
  std::string password;  // sent with AUTH on each new connection when not empty
  bool tls = false;
  std::chrono::nanoseconds command_timeout = std::chrono::seconds(1);
  size_t max_idle_per_server = 8;
  // How long a connection may wait in the pool: longer, and the path to the server may
  // have been dropped on the way (a NAT or firewall forgetting an idle flow).
  std::chrono::nanoseconds max_idle_age = std::chrono::seconds(30);
  int max_redirects = 3;
};

class Client {
 public:
  // Checks the options (addresses) and makes the TLS context; connects to nothing.
  static Result<std::unique_ptr<Client>> New(Options options);

  // HGET key field: the value, or an Error::Nil() when the hash or the field is missing.
  Result<std::string> HGet(std::string_view key, std::string_view field);
  // PING within `limit`; for a cluster, to the given nodes in turn until one answers.
  Error Ping(std::chrono::nanoseconds limit);

 private:
  Client(Options options, std::vector<Endpoint> seeds, std::shared_ptr<const TlsContext> tls);

  Deadline CommandDeadline() const;
  // Sends `command` to `ep` on a pooled connection (after ASKING when `asking`). A failed
  // exchange closes the other idle connections to `ep` and marks it as failing.
  Result<Reply> Exchange(const Endpoint& ep, Command command, bool asking, Deadline deadline);
  // Sends a command about `key` to the node that serves it and follows redirections.
  Result<Reply> Route(Command command, std::string_view key, Deadline deadline);
  // Where a command for `slot` goes first: its master by the slot map, else a seed.
  Endpoint Target(int slot);
  // Re-reads the slot map when it is missing or stale. One caller reads it at a time; the
  // others go on with the map they have or, without any or when `wait`, wait for the read.
  void RefreshSlots(Deadline deadline, bool wait);
  void MarkSlotsStale(const Endpoint* hint);
  // `list` with the nodes that failed last moved to its end, in the order they failed.
  std::vector<Endpoint> FailingLast(std::vector<Endpoint> list);
  void NoteFailure(const Endpoint& ep);
  void NoteAnswer(const Endpoint& ep);

  // Constant after construction.
  const Options options_;
  const std::vector<Endpoint> seeds_;
  ConnectionPool pool_;  // thread-safe itself

  sync::Mutex slots_mu_;
  std::shared_ptr<const SlotMap> slots_ ABSL_GUARDED_BY(slots_mu_);  // null until first read
  bool slots_stale_ ABSL_GUARDED_BY(slots_mu_) = false;
  Endpoint slots_hint_ ABSL_GUARDED_BY(slots_mu_);  // a node to ask first
  // Nodes whose last exchange failed, oldest failure first.
  std::vector<Endpoint> failing_ ABSL_GUARDED_BY(slots_mu_);
  std::timed_mutex refresh_mu_;  // held by the one caller re-reading the map
};

}  // namespace quarnel::redis
