// A Redis client for a single server or a Redis Cluster, over TCP or TLS, with the few
// commands this service needs (HGET and PING).
//
// Every command is bounded by the command limit, which covers the whole of it: taking or
// opening a connection (each connect, TLS handshake and AUTH also bounded by the dial
// limit), the exchange and any cluster redirections. A server that accepts connections
// but never answers therefore costs a command at most the command limit.
//
// Connections are opened on first use, authenticated with AUTH when a password is set,
// kept for reuse (a few idle ones per server) and re-made after a failure; nothing is
// connected by construction. In a cluster the client reads the slot map with CLUSTER
// SLOTS, sends each command to the master of its key's slot, follows MOVED and ASK
// redirections (a bounded number per command) and re-reads the map after a MOVED or a
// failed exchange.
//
// Thread-safe; calls block the calling thread. The client starts no threads.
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

namespace quarnel::redis {

struct Options {
  // "host:port" of the server; for a cluster, one or more nodes to start from, separated
  // by commas.
  std::string addr;
  bool cluster = false;
  std::string password;  // sent with AUTH on each new connection when not empty
  bool tls = false;
  std::chrono::nanoseconds dial_timeout = std::chrono::milliseconds(500);
  std::chrono::nanoseconds command_timeout = std::chrono::seconds(1);
  size_t max_idle_per_server = 8;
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
  // Sends `command` to `ep` on a pooled connection (after ASKING when `asking`).
  Result<Reply> Exchange(const Endpoint& ep, Command command, bool asking, Deadline deadline);
  // Sends a command about `key` to the node that serves it and follows redirections.
  Result<Reply> Route(Command command, std::string_view key, Deadline deadline);
  // Where a command for `slot` goes first: its master by the slot map, else the first seed.
  Endpoint Target(int slot);
  // Re-reads the slot map when it is missing or stale, unless another caller does already.
  void RefreshSlots(Deadline deadline);
  void MarkSlotsStale(const Endpoint* hint);

  // Constant after construction.
  const Options options_;
  const std::vector<Endpoint> seeds_;
  ConnectionPool pool_;  // thread-safe itself

  std::mutex slots_mu_;
  std::shared_ptr<const SlotMap> slots_;  // guarded by slots_mu_; null until first read
  bool slots_stale_ = false;              // guarded by slots_mu_
  Endpoint slots_hint_;                   // guarded by slots_mu_: a node to ask first
  std::mutex refresh_mu_;                 // held by the one caller re-reading the map
};

}  // namespace quarnel::redis
