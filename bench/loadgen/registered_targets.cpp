/*
 * Keeps a set of gRPC targets in step with the entries under an etcd prefix and hands them out in
 * turn. Follow loads a snapshot through Add, waits for the connections, then starts a watch whose
 * callback feeds later changes to Add and Remove. Next and NextOtherThan walk live_ with one
 * shared cursor, so both advance the same rotation. mu_ guards the lists and the cursor, while
 * events are printed after it is released.
 */
#include "bench/loadgen/registered_targets.h"

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/channel_arguments.h>

#include "platform/etcd/client.h"

namespace quarnel::bench {
namespace {

// Empty pieces are kept: "a,b" gives two entries, "a," gives "a" and "", and an empty list gives
// one empty entry.
std::vector<std::string> SplitComma(const std::string& list) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t comma; (comma = list.find(',', start)) != std::string::npos; start = comma + 1) {
    out.push_back(list.substr(start, comma - start));
  }
  out.push_back(list.substr(start));
  return out;
}

int64_t SteadyNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

void Instance::MarkUnavailable() {
  // One second from now on the steady clock, so changes to the wall clock do not matter. Marked at
  // 5,000,000,000 ns, the instance can be chosen again from 6,000,000,000. Relaxed order is enough
  // because no other data is published through this value.
  avoid_until.store(SteadyNanos() + 1'000'000'000, std::memory_order_relaxed);
}

frame::Result<std::unique_ptr<RegisteredTargets>> RegisteredTargets::Follow(
    const std::string& endpoints, const std::string& prefix, std::FILE* events) {
  // The constructor is private, so std::make_unique cannot be used here.
  std::unique_ptr<RegisteredTargets> t(new RegisteredTargets(events));
  std::unique_ptr<etcd::Client> client;
  etcd::ClientConfig config;
  config.endpoints = SplitComma(endpoints);
  if (auto s = etcd::Client::New(config, &client); !s.ok()) {
    return frame::Error::Plain("etcd " + endpoints + ": " + s.error_message());
  }
  t->client_ = std::move(client);
  std::vector<etcd::KeyValue> kvs;
  int64_t revision = 0;
  if (auto s = t->client_->GetPrefix(prefix, &kvs, &revision); !s.ok()) {
    return frame::Error::Plain("etcd " + endpoints + ": " + s.error_message());
  }
  if (kvs.empty()) return frame::Error::Plain("no instance registered under " + prefix);
  for (const auto& kv : kvs) t->Add(kv.key, kv.value);
  for (const auto& inst : t->Seen()) {
    // Add has already started all the connections, so they progress together while this loop waits
    // for them one by one. The first that misses its deadline fails the whole call.
    if (!inst->channel->WaitForConnected(std::chrono::system_clock::now() +
                                         std::chrono::seconds(5))) {
      return frame::Error::Plain("cannot connect to " + inst->address + " (" + inst->key + ")");
    }
  }
  RegisteredTargets* self = t.get();
  // Watching starts just after the snapshot: read at revision 41, watched from 42. Changes made
  // while the loop above waited are therefore delivered too, and the snapshot's own entries are
  // not repeated.
  t->watcher_ = t->client_->WatchPrefix(prefix, revision + 1,
                                        [self](const std::vector<etcd::WatchEvent>& changes) {
                                          for (const auto& e : changes) {
                                            if (e.type == etcd::WatchEvent::Type::kPut) {
                                              self->Add(e.kv.key, e.kv.value);
                                            } else {
                                              self->Remove(e.kv.key);
                                            }
                                          }
                                        });
  return t;
}

RegisteredTargets::~RegisteredTargets() = default;

void RegisteredTargets::Add(const std::string& key, const std::string& address) {
  auto inst = std::make_shared<Instance>();
  inst->key = key;
  inst->address = address;
  grpc::ChannelArguments args;
  // Channels with equal arguments and address would otherwise share a connection from the global
  // pool. Here an instance that registers again at the same address gets a connection of its own.
  args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
  // -1 lifts the limit on the size of a reply.
  args.SetMaxReceiveMessageSize(-1);
  // Retries on, for the runtime's transparent retry of calls refused before any server
  // processed them (GOAWAY, REFUSED_STREAM): no retry policy is set, so nothing that
  // reached a server is sent twice.
  args.SetInt(GRPC_ARG_ENABLE_RETRIES, 1);
  inst->channel = grpc::CreateCustomChannel(address, grpc::InsecureChannelCredentials(), args);
  inst->stub = std::make_unique<grpc::GenericStub>(inst->channel);
  inst->channel->GetState(true);  // start connecting now
  {
    std::lock_guard lock(mu_);
    // A put on a known key (the same instance registering again) replaces it.
    std::erase_if(live_, [&](const auto& i) { return i->key == key; });
    live_.push_back(inst);
    // Replaced instances stay in seen_, so a key that registered twice appears there twice.
    seen_.push_back(inst);
  }
  std::fprintf(events_, "instance_added %s %s\n", key.c_str(), address.c_str());
  std::fflush(events_);
}

void RegisteredTargets::Remove(const std::string& key) {
  std::string address;
  {
    std::lock_guard lock(mu_);
    for (auto it = live_.begin(); it != live_.end(); ++it) {
      if ((*it)->key == key) {
        address = (*it)->address;
        // Taken before the erase, which invalidates the iterator. Next falls back on it when live_
        // is empty.
        last_removed_ = *it;
        live_.erase(it);
        break;
      }
    }
  }
  // The count covers the whole run, not just the removed instance.
  std::fprintf(events_, "instance_removed %s %s calls_ok_so_far %llu\n", key.c_str(),
               address.c_str(), static_cast<unsigned long long>(calls_ok_.load()));
  std::fflush(events_);
}

std::shared_ptr<Instance> RegisteredTargets::Next() {
  std::lock_guard lock(mu_);
  const size_t n = live_.size();
  // Also keeps the modulo below from dividing by zero.
  if (n == 0) return last_removed_;
  const int64_t now = SteadyNanos();
  for (size_t i = 0; i < n; ++i) {
    const auto& inst = live_[cursor_++ % n];
    // GetState(true) also asks an idle channel to connect, so being passed over here can bring an
    // instance back.
    if (inst->avoid_until.load(std::memory_order_relaxed) <= now &&
        inst->channel->GetState(true) == GRPC_CHANNEL_READY) {
      return inst;
    }
  }
  // The scan moved the cursor by n, so this is the instance it began with. With n = 3 and the
  // cursor at 4, slots 1, 2 and 0 are tried, then slot 1 is returned and the cursor ends at 8.
  return live_[cursor_++ % n];
}

std::shared_ptr<Instance> RegisteredTargets::NextOtherThan(const Instance& failed) {
  std::lock_guard lock(mu_);
  const size_t n = live_.size();
  const int64_t now = SteadyNanos();
  for (size_t i = 0; i < n; ++i) {
    const auto& inst = live_[cursor_++ % n];
    // Compares objects, not keys: an instance that registered again under the same key counts as
    // another one.
    if (inst.get() != &failed && inst->avoid_until.load(std::memory_order_relaxed) <= now &&
        inst->channel->GetState(true) == GRPC_CHANNEL_READY) {
      return inst;
    }
  }
  return nullptr;
}

std::vector<std::shared_ptr<Instance>> RegisteredTargets::Seen() const {
  std::lock_guard lock(mu_);
  return seen_;
}

}  // namespace quarnel::bench
