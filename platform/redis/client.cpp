/*
 * Runs HGET and PING against one server or a cluster, each under a deadline fixed at its start.
 * HGet goes straight to the single server or, in a cluster, through Route, which picks a node by
 * the slot map and follows redirections. Both end in Exchange, which uses a pooled connection and
 * notes whether the node answered. slots_mu_ guards the map and the failure list and is released
 * before network calls; refresh_mu_ is held across them while the map is read. Do not wait for
 * refresh_mu_ while holding slots_mu_.
 */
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
  // An empty host stands for "no hint" in slots_hint_. A duplicate keeps its first, earlier place.
  if (!ep.host.empty() && std::find(list.begin(), list.end(), ep) == list.end()) {
    list.push_back(ep);
  }
}

// The part of the time up to `deadline` that the first of `left` nodes still to try may
// take: a node that accepts connections and never answers leaves the others their turn.
Deadline Share(Deadline deadline, size_t left) {
  const auto now = std::chrono::steady_clock::now();
  if (left <= 1 || deadline <= now) return deadline;
  // With 900 ms and 3 nodes the first gets 300 ms. If it fails at once, the next gets about 450
  // ms; the last one gets all that remains.
  return now + (deadline - now) / static_cast<long>(left);
}

bool TellsOfTheNode(const Error& err) {
  // Other kinds of error while getting a connection leave the failure order as it is.
  return err.kind() == Error::Kind::kTimeout || err.kind() == Error::Kind::kIo;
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
  // The constructor is private, so std::make_unique could not call it.
  return std::unique_ptr<Client>(
      new Client(std::move(options), std::move(seeds).value(), std::move(tls)));
}

// pool_ is built from options_, not from the moved-from parameter, so options_ must stay declared
// before it.
Client::Client(Options options, std::vector<Endpoint> seeds, std::shared_ptr<const TlsContext> tls)
    : options_(std::move(options)),
      seeds_(std::move(seeds)),
      pool_(std::move(tls), options_.password, options_.max_idle_per_server,
            options_.max_idle_age) {}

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
  const Deadline deadline = After(limit);
  const std::vector<Endpoint> order = FailingLast(seeds_);
  Error last;
  for (size_t i = 0; i < order.size(); ++i) {
    // The first node is tried even when the limit has already passed. Otherwise `last` would be
    // returned untouched, and a default Error means success here.
    if (i > 0 && std::chrono::steady_clock::now() >= deadline) break;
    auto reply = Exchange(order[i], command, false, Share(deadline, order.size() - i));
    if (!reply.ok()) {
      last = reply.error();
      continue;
    }
    // A single node that answers without an error is enough; failures of earlier nodes are then
    // forgotten.
    if (reply->type != Reply::Type::kError) return {};
    last = Error(Error::Kind::kServer, std::move(reply->text));
  }
  return last;
}

Result<Reply> Client::Exchange(const Endpoint& ep, Command command, bool asking,
                               Deadline deadline) {
  auto conn = pool_.Get(ep, deadline);
  if (!conn.ok()) {
    if (TellsOfTheNode(conn.error())) NoteFailure(ep);
    return conn.error();
  }
  Result<std::vector<Reply>> replies = [&] {
    if (!asking) return (*conn)->Exchange(std::span<const Command>(&command, 1), deadline);
    static constexpr std::array<std::string_view, 1> kAsking{"ASKING"};
    // Both go out in one exchange on one connection, because Redis applies ASKING only to the next
    // command on the same connection.
    const std::array<Command, 2> both{Command(kAsking), command};
    return (*conn)->Exchange(both, deadline);
  }();
  pool_.Put(std::move(conn).value());
  if (!replies.ok()) {
    // Idle connections to a node that just failed may be dead as well, so the next call starts
    // with a new one.
    pool_.Forget(ep);
    NoteFailure(ep);
    return replies.error();
  }
  // An error reply counts as an answer too: the node is up, whatever it thinks of the command.
  NoteAnswer(ep);
  // After ASKING, its own refusal is the answer; else the command's reply.
  if (asking && replies->front().type == Reply::Type::kError) return std::move(replies->front());
  return std::move(replies->back());
}

Result<Reply> Client::Route(Command command, std::string_view key, Deadline deadline) {
  // Does not wait when an older map exists: a wrong guess costs a redirection, not the command.
  RefreshSlots(deadline, false);
  const int slot = KeySlot(key);
  Endpoint target = Target(slot);
  bool asking = false;
  bool retried = false;
  // Redirections and the single retry are counted apart. With max_redirects at 3, a command is
  // sent at most 4 times along redirections and once more after a failed exchange.
  for (int redirects = 0;;) {
    auto reply = Exchange(target, command, asking, deadline);
    if (!reply.ok()) {
      // The node may have failed over or left: the map is read again and, when it names
      // another owner of the slot, the command goes there within the time left.
      MarkSlotsStale(nullptr);
      if (retried || std::chrono::steady_clock::now() >= deadline) return reply.error();
      retried = true;
      // Waits for a read in progress, since the old map would name the failed node again.
      RefreshSlots(deadline, true);
      Endpoint owner = Target(slot);
      // The map still names the node that just failed, so the command gives up and does not spend
      // its remaining time there.
      if (owner == target) return reply.error();
      target = std::move(owner);
      asking = false;
      continue;
    }
    if (reply->type != Reply::Type::kError) return reply;
    auto redirect = ParseRedirect(reply->text, target);
    if (!redirect) return reply;  // the command's own error
    // MOVED is lasting, so the map is out of date; ASK concerns a slot still being moved, and the
    // map stays right. Marking comes before the limit check, so the next command re-reads the map
    // even if this one gives up.
    if (redirect->kind == Redirect::Kind::kMoved) MarkSlotsStale(&redirect->to);
    if (redirects == options_.max_redirects) {
      return Error(Error::Kind::kServer,
                   "redis: too many cluster redirections (last: " + reply->text + ")");
    }
    ++redirects;
    target = std::move(redirect->to);
    asking = redirect->kind == Redirect::Kind::kAsk;
  }
}

Endpoint Client::Target(int slot) {
  {
    sync::MutexLock lock(slots_mu_);
    if (slots_) {
      // Copied out under the lock, as another thread may replace the map. The lock ends before
      // FailingLast, which takes it itself.
      if (const Endpoint* owner = slots_->Owner(slot)) return *owner;
    }
  }
  return FailingLast(seeds_).front();
}

void Client::MarkSlotsStale(const Endpoint* hint) {
  sync::MutexLock lock(slots_mu_);
  slots_stale_ = true;
  // Without a hint, one left by an earlier MOVED is kept.
  if (hint != nullptr) slots_hint_ = *hint;
}

std::vector<Endpoint> Client::FailingLast(std::vector<Endpoint> list) {
  sync::MutexLock lock(slots_mu_);
  if (failing_.empty()) return list;
  auto failed_at = [this](const Endpoint& ep) ABSL_EXCLUSIVE_LOCKS_REQUIRED(slots_mu_) {
    return std::find(failing_.begin(), failing_.end(), ep) - failing_.begin();
  };
  const auto none = static_cast<std::ptrdiff_t>(failing_.size());
  // Nodes without a failure rank as -1 and, the sort being stable, keep their order. With failing_
  // = [B, A], the list [A, B, C] becomes [C, B, A].
  std::stable_sort(list.begin(), list.end(),
                   [&](const Endpoint& a, const Endpoint& b)
                       ABSL_EXCLUSIVE_LOCKS_REQUIRED(slots_mu_) {
                         auto fa = failed_at(a), fb = failed_at(b);
                         return (fa == none ? -1 : fa) < (fb == none ? -1 : fb);
                       });
  return list;
}

void Client::NoteFailure(const Endpoint& ep) {
  // A cluster has few nodes; the bound only keeps a client given many from growing this.
  constexpr size_t kKept = 64;
  sync::MutexLock lock(slots_mu_);
  // Removing the old entry first keeps the list free of duplicates and moves a repeated failure to
  // the end. At the bound the oldest entry goes, and that node ranks as healthy again.
  std::erase(failing_, ep);
  if (failing_.size() == kKept) failing_.erase(failing_.begin());
  failing_.push_back(ep);
}

void Client::NoteAnswer(const Endpoint& ep) {
  sync::MutexLock lock(slots_mu_);
  if (!failing_.empty()) std::erase(failing_, ep);
}

void Client::RefreshSlots(Deadline deadline, bool wait) {
  {
    sync::MutexLock lock(slots_mu_);
    if (slots_ && !slots_stale_) return;
    // Without any map a command has nowhere to go but a seed, which may be the silent
    // one: it waits for the read in progress instead.
    wait = wait || !slots_;
  }
  std::unique_lock refresh(refresh_mu_, std::defer_lock);
  // Returns without a new map when another caller is reading and this one need not wait, or when
  // the deadline passes first. Target then uses the old map or a seed.
  if (wait ? !refresh.try_lock_until(deadline) : !refresh.try_lock()) return;
  std::vector<Endpoint> candidates;
  {
    sync::MutexLock lock(slots_mu_);
    if (slots_ && !slots_stale_) return;  // re-read meanwhile
    AddOnce(candidates, slots_hint_);     // the node a MOVED named is known to be up
    for (const Endpoint& seed : seeds_) AddOnce(candidates, seed);
    // The masters already known help when no seed answers any more.
    if (slots_) {
      for (const Endpoint& m : slots_->masters()) AddOnce(candidates, m);
    }
  }
  candidates = FailingLast(std::move(candidates));
  const std::array<std::string_view, 2> command{"CLUSTER", "SLOTS"};
  for (size_t i = 0; i < candidates.size(); ++i) {
    if (i > 0 && std::chrono::steady_clock::now() >= deadline) return;
    const Endpoint& ep = candidates[i];
    // slots_mu_ must be free here, since Exchange takes it to note the outcome.
    auto reply = Exchange(ep, command, false, Share(deadline, candidates.size() - i));
    if (!reply.ok()) continue;
    auto map = SlotMap::FromClusterSlots(reply.value(), ep);
    // A reply that yields no map is passed over like a silent node. If no candidate gives one, the
    // old map stays in use and still marked stale, so the next command tries again.
    if (!map.ok()) continue;
    sync::MutexLock lock(slots_mu_);
    slots_ = std::make_shared<const SlotMap>(std::move(map).value());
    slots_stale_ = false;
    // The hint has served its purpose; kept, it would go on putting that node first in later
    // reads.
    slots_hint_ = Endpoint{};
    return;
  }
}

}  // namespace quarnel::redis
