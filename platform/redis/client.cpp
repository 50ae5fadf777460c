#include "platform/redis/client.h"

#include <algorithm>
#include <array>
#include <utility>

namespace quarnel::redis {
namespace {

Deadline After(std::chrono::nanoseconds limit) {
  return std::chrono::steady_clock::now() +
         std::chrono::duration_cast<std::chrono::steady_clock::duration>(limit);
}

void AddOnce(std::vector<Endpoint>& list, const Endpoint& ep) {
  if (!ep.host.empty() && std::find(list.begin(), list.end(), ep) == list.end()) {
    list.push_back(ep);
  }
}

}  // namespace

Result<std::unique_ptr<Client>> Client::New(Options options) {
  auto seeds = ParseEndpoints(options.addr);
  if (!seeds.ok()) return seeds.error();
  if (!options.cluster && seeds->size() != 1) {
    return Error(Error::Kind::kConfig, "redis: a single server takes one address");
  }
  std::shared_ptr<const TlsContext> tls;
  if (options.tls) {
    auto made = TlsContext::New();
    if (!made.ok()) return made.error();
    tls = std::move(made).value();
  }
  return std::unique_ptr<Client>(
      new Client(std::move(options), std::move(seeds).value(), std::move(tls)));
}

Client::Client(Options options, std::vector<Endpoint> seeds, std::shared_ptr<const TlsContext> tls)
    : options_(std::move(options)),
      seeds_(std::move(seeds)),
      pool_(std::move(tls), options_.password, options_.max_idle_per_server,
            options_.dial_timeout) {}

Deadline Client::CommandDeadline() const { return After(options_.command_timeout); }

Result<std::string> Client::HGet(std::string_view key, std::string_view field) {
  const std::array<std::string_view, 3> command{"HGET", key, field};
  Deadline deadline = CommandDeadline();
  auto reply = options_.cluster ? Route(command, key, deadline)
                                : Exchange(seeds_.front(), command, false, deadline);
  if (!reply.ok()) return reply.error();
  switch (reply->type) {
    case Reply::Type::kString:
      return std::move(reply->text);
    case Reply::Type::kNil:
      return Error::Nil();
    case Reply::Type::kError:
      return Error(Error::Kind::kServer, std::move(reply->text));
    default:
      return Error(Error::Kind::kProtocol, "redis: unexpected reply to HGET");
  }
}

Error Client::Ping(std::chrono::nanoseconds limit) {
  const std::array<std::string_view, 1> command{"PING"};
  Deadline deadline = After(limit);
  Error last;
  for (const Endpoint& ep : seeds_) {
    auto reply = Exchange(ep, command, false, deadline);
    if (!reply.ok()) {
      last = reply.error();
      if (last.kind() == Error::Kind::kTimeout) break;
      continue;
    }
    if (reply->type != Reply::Type::kError) return {};
    last = Error(Error::Kind::kServer, std::move(reply->text));
  }
  return last;
}

Result<Reply> Client::Exchange(const Endpoint& ep, Command command, bool asking,
                               Deadline deadline) {
  auto conn = pool_.Get(ep, deadline);
  if (!conn.ok()) return conn.error();
  Result<std::vector<Reply>> replies = [&] {
    if (!asking) return (*conn)->Exchange(std::span<const Command>(&command, 1), deadline);
    static constexpr std::array<std::string_view, 1> kAsking{"ASKING"};
    const std::array<Command, 2> both{Command(kAsking), command};
    return (*conn)->Exchange(both, deadline);
  }();
  pool_.Put(std::move(conn).value());
  if (!replies.ok()) return replies.error();
  // After ASKING, its own refusal is the answer; else the command's reply.
  if (asking && replies->front().type == Reply::Type::kError) return std::move(replies->front());
  return std::move(replies->back());
}

Result<Reply> Client::Route(Command command, std::string_view key, Deadline deadline) {
  RefreshSlots(deadline);
  Endpoint target = Target(KeySlot(key));
  bool asking = false;
  for (int redirects = 0;; ++redirects) {
    auto reply = Exchange(target, command, asking, deadline);
    if (!reply.ok()) {
      // The node may have failed over or left: read the map again before the next command.
      MarkSlotsStale(nullptr);
      return reply.error();
    }
    if (reply->type != Reply::Type::kError) return reply;
    auto redirect = ParseRedirect(reply->text, target);
    if (!redirect) return reply;  // the command's own error
    if (redirect->kind == Redirect::Kind::kMoved) MarkSlotsStale(&redirect->to);
    if (redirects == options_.max_redirects) {
      return Error(Error::Kind::kServer,
                   "redis: too many cluster redirections (last: " + reply->text + ")");
    }
    target = std::move(redirect->to);
    asking = redirect->kind == Redirect::Kind::kAsk;
  }
}

Endpoint Client::Target(int slot) {
  std::lock_guard lock(slots_mu_);
  if (slots_) {
    if (const Endpoint* owner = slots_->Owner(slot)) return *owner;
  }
  return seeds_.front();
}

void Client::MarkSlotsStale(const Endpoint* hint) {
  std::lock_guard lock(slots_mu_);
  slots_stale_ = true;
  if (hint != nullptr) slots_hint_ = *hint;
}

void Client::RefreshSlots(Deadline deadline) {
  {
    std::lock_guard lock(slots_mu_);
    if (slots_ && !slots_stale_) return;
  }
  // One caller re-reads the map; the others go on with the map they have (or the first
  // seed), and any redirection they meet still gets them to the right node.
  std::unique_lock refresh(refresh_mu_, std::try_to_lock);
  if (!refresh.owns_lock()) return;
  std::vector<Endpoint> candidates;
  {
    std::lock_guard lock(slots_mu_);
    if (slots_ && !slots_stale_) return;  // re-read meanwhile
    AddOnce(candidates, slots_hint_);     // the node a MOVED named is known to be up
    for (const Endpoint& seed : seeds_) AddOnce(candidates, seed);
    if (slots_) {
      for (const Endpoint& m : slots_->masters()) AddOnce(candidates, m);
    }
  }
  const std::array<std::string_view, 2> command{"CLUSTER", "SLOTS"};
  for (const Endpoint& ep : candidates) {
    auto reply = Exchange(ep, command, false, deadline);
    if (!reply.ok()) {
      if (reply.error().kind() == Error::Kind::kTimeout) return;
      continue;
    }
    auto map = SlotMap::FromClusterSlots(reply.value(), ep);
    if (!map.ok()) continue;
    std::lock_guard lock(slots_mu_);
    slots_ = std::make_shared<const SlotMap>(std::move(map).value());
    slots_stale_ = false;
    slots_hint_ = Endpoint{};
    return;
  }
}

}  // namespace quarnel::redis
