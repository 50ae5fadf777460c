#include "platform/redis/resolver.h"

#include <netdb.h>

#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace quarnel::redis {
namespace {

// One running lookup, shared by its thread and every caller waiting for it.
struct Lookup {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;                   // guarded by mu
  int rc = 0;                          // guarded by mu: getaddrinfo's result
  std::vector<ResolvedAddress> found;  // guarded by mu
};

// The lookups running now, by "host:port".
struct Running {
  std::mutex mu;
  std::map<std::string, std::shared_ptr<Lookup>> lookups;  // guarded by mu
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
  if (rc != EAI_NONAME) return LookupError(what, ep.host, gai_strerror(rc));

  const std::string key = ep.host + ":" + port;
  std::shared_ptr<Lookup> lookup;
  bool start = false;
  {
    Running& running = RunningLookups();
    std::lock_guard lock(running.mu);
    std::shared_ptr<Lookup>& slot = running.lookups[key];
    if (!slot) {
      slot = std::make_shared<Lookup>();
      start = true;
    }
    lookup = slot;
  }
  if (start) {
    std::thread([lookup, host = ep.host, port, key] {
      std::vector<ResolvedAddress> addrs;
      int result = GetAddresses(host, port, AI_NUMERICSERV, &addrs);
      {
        Running& running = RunningLookups();
        std::lock_guard lock(running.mu);
        if (auto it = running.lookups.find(key);
            it != running.lookups.end() && it->second == lookup) {
          running.lookups.erase(it);
        }
      }
      std::lock_guard lock(lookup->mu);
      lookup->rc = result;
      lookup->found = std::move(addrs);
      lookup->done = true;
      lookup->cv.notify_all();
    }).detach();
  }
  std::unique_lock lock(lookup->mu);
  if (!lookup->cv.wait_until(lock, deadline, [&] { return lookup->done; })) {
    return LookupError(what, ep.host, "i/o timeout", Error::Kind::kTimeout);
  }
  if (lookup->rc != 0) return LookupError(what, ep.host, gai_strerror(lookup->rc));
  return lookup->found;
}

}  // namespace quarnel::redis
