/*
 * Resolves an endpoint first as a numeric address on the calling thread and, when that gives
 * EAI_NONAME, as a name on a detached thread. Callers with the same host and port find one Lookup
 * through the process-wide map and wait on its condition variable. The map's mutex is released
 * before a Lookup's is taken, by callers and lookup threads alike, so the two are never held
 * together.
 */
#include "platform/redis/resolver.h"

#include <netdb.h>

#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "platform/sync/mutex.h"

namespace quarnel::redis {
namespace {

// One running lookup, shared by its thread and every caller waiting for it.
struct Lookup {
  sync::Mutex mu;
  std::condition_variable cv;
  bool done ABSL_GUARDED_BY(mu) = false;
  int rc ABSL_GUARDED_BY(mu) = 0;  // getaddrinfo's result
  std::vector<ResolvedAddress> found ABSL_GUARDED_BY(mu);
};

// The lookups running now, by "host:port".
struct Running {
  sync::Mutex mu;
  std::map<std::string, std::shared_ptr<Lookup>> lookups ABSL_GUARDED_BY(mu);
};

Running& RunningLookups() {
  // Leaked on purpose: a detached lookup thread may still finish while the process exits.
  static Running* running = new Running();
  return *running;
}

int GetAddresses(const std::string& host, const std::string& port, int flags,
                 std::vector<ResolvedAddress>* out) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = flags;
  addrinfo* list = nullptr;
  if (int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &list); rc != 0) return rc;
  for (const addrinfo* a = list; a != nullptr; a = a->ai_next) {
    // The memcpy below writes into a sockaddr_storage, so a longer address is skipped instead of
    // overrunning it.
    if (a->ai_addrlen > sizeof(sockaddr_storage)) continue;
    ResolvedAddress r;
    r.family = a->ai_family;
    std::memcpy(&r.addr, a->ai_addr, a->ai_addrlen);
    r.len = a->ai_addrlen;
    out->push_back(r);
  }
  freeaddrinfo(list);
  return 0;
}

Error LookupError(std::string_view what, const std::string& host, const std::string& cause,
                  Error::Kind kind = Error::Kind::kIo) {
  return Error(kind, std::string(what) + ": lookup " + host + ": " + cause);
}

}  // namespace

Result<std::vector<ResolvedAddress>> Resolve(const Endpoint& ep, Deadline deadline,
                                             std::string_view what) {
  const std::string port = std::to_string(ep.port);
  std::vector<ResolvedAddress> found;
  // An address in numeric form needs no name server.
  int rc = GetAddresses(ep.host, port, AI_NUMERICHOST | AI_NUMERICSERV, &found);
  if (rc == 0) return found;
  // With AI_NUMERICHOST, EAI_NONAME means the text is not a numeric address; other failures end
  // here without a lookup.
  if (rc != EAI_NONAME) return LookupError(what, ep.host, gai_strerror(rc));

  const std::string key = ep.host + ":" + port;
  std::shared_ptr<Lookup> lookup;
  bool start = false;
  {
    Running& running = RunningLookups();
    sync::MutexLock lock(running.mu);
    // operator[] puts a null pointer under a new key, so a null slot marks the first caller, who
    // must start the thread. Check and insertion share one lock, so two callers cannot both start
    // one.
    std::shared_ptr<Lookup>& slot = running.lookups[key];
    if (!slot) {
      slot = std::make_shared<Lookup>();
      start = true;
    }
    lookup = slot;
  }
  if (start) {
    // Captured by value because a caller that times out returns while the thread still runs; the
    // shared_ptr keeps the Lookup alive until then.
    std::thread([lookup, host = ep.host, port, key] {
      std::vector<ResolvedAddress> addrs;
      int result = GetAddresses(host, port, AI_NUMERICSERV, &addrs);
      {
        Running& running = RunningLookups();
        sync::MutexLock lock(running.mu);
        // Results are not cached: once the entry is gone, a new call starts a fresh lookup, while
        // callers already holding this Lookup still get its result.
        if (auto it = running.lookups.find(key);
            it != running.lookups.end() && it->second == lookup) {
          running.lookups.erase(it);
        }
      }
      sync::MutexLock lock(lookup->mu);
      lookup->rc = result;
      lookup->found = std::move(addrs);
      lookup->done = true;
      lookup->cv.notify_all();
    }).detach();
  }
  sync::MutexLock lock(lookup->mu);
  if (!lock.WaitUntil(lookup->cv, deadline,
                      [&]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(lookup->mu) { return lookup->done; })) {
    return LookupError(what, ep.host, "i/o timeout", Error::Kind::kTimeout);
  }
  if (lookup->rc != 0) return LookupError(what, ep.host, gai_strerror(lookup->rc));
  // Copied, not moved, since other waiters may read the same vector.
  return lookup->found;
}

}  // namespace quarnel::redis
